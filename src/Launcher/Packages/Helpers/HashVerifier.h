#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Launcher/Packages/Models/PackageManifest.h"

namespace Fenwix::Launcher::Packages::Helpers::HashVerifier {

// The SHA-256 of a file's bytes as 64 upper-case hexadecimal digits; none (with a warning) when the
// file cannot be opened for reading with reads shared, or cannot be read.
[[nodiscard]] std::optional<std::wstring> ComputeFileHash(const std::wstring& path);

// True when the file exists and its hash equals the expected text, ignoring case.
[[nodiscard]] bool VerifyFileHash(const std::wstring& path, std::wstring_view expectedHash);

// True when every file the manifest lists (payload files only when includeRegistryFiles) exists
// below the folder with its hash; stops at the first failure, logging it. A missing folder gives
// false; a manifest without a file list, or with an empty entry or a nameless one, is an
// ArgumentError.
[[nodiscard]] bool VerifyAllFiles(const std::wstring& folder, const Models::PackageManifest& manifest,
                                  bool includeRegistryFiles);

}  // namespace Fenwix::Launcher::Packages::Helpers::HashVerifier
