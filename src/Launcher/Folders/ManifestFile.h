#pragma once

#include <optional>
#include <string>

#include "Launcher/Models/PackageManifest.h"

namespace Fenwix::Launcher::Folders::ManifestFile {

// A package's "package-manifest.json" read as a text file (UTF-8, or UTF-16 or UTF-32 by their
// byte-order marks) and then under the JSON contract; none for a "null" document. Errors of the file
// and of the contract reach the caller. Every reading of a manifest file goes through here.
[[nodiscard]] std::optional<Models::PackageManifest> Read(const std::wstring& path);

}  // namespace Fenwix::Launcher::Folders::ManifestFile
