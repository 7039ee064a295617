#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Launcher/Models/PackageManifest.h"

namespace Fenwix::Launcher::Download::HashVerifier {

// The SHA-256 of a file's bytes as 64 upper-case hexadecimal digits; none (with a warning) when the
// file cannot be opened for reading with reads shared, or cannot be read.
[[nodiscard]] std::optional<std::wstring> ComputeFileHash(const std::wstring& path);

// What one look at a file found: whether a file is there and, when it is, its hash; the hash is none
// (with ComputeFileHash's warning) when the file cannot be read.
struct FileHash {
    bool Exists = false;
    std::optional<std::wstring> Hash;
    // Whether another handle kept the exclusive first open out (Opening::ExclusiveFirst only).
    bool Locked = false;
};

// How each file is opened for its look. ExclusiveFirst opens it for reading and writing without any
// sharing, as the lock test Win32::TryOpenExclusively does, and hashes it through that handle, so that
// the lock test costs no open of its own; when that open fails, an existing file is Locked and is hashed
// through the shared read as usual.
enum class Opening { SharedRead, ExclusiveFirst };

// Runs on the hashing thread with each file opened for hashing, before it is read; an exception it
// throws makes that file unreadable (ComputeFileHash's warning names it).
using OpenedFileCheck = std::function<void(HANDLE file, const std::wstring& path)>;

// Hashes the files at paths, a few at a time on threads of their own, and hands each result to take
// on the calling thread in the order of paths, warnings logged in that order too. take returning false
// ends the work: no file after it is opened any more. Where no thread can be started the files are
// hashed on the calling thread.
void HashFilesInOrder(const std::vector<std::wstring>& paths,
                      const std::function<bool(std::size_t index, const FileHash& found)>& take,
                      Opening opening = Opening::SharedRead, const OpenedFileCheck& check = {});

// True when the file exists and its hash equals the expected text, ignoring case.
[[nodiscard]] bool VerifyFileHash(const std::wstring& path, std::wstring_view expectedHash);

// True when every file the manifest lists (payload files only when includeRegistryFiles) exists
// below the folder with its hash; stops at the first failure, logging it. A missing folder gives
// false; a manifest without a file list, or with an empty entry or a nameless one, is an
// ArgumentError before any file is read.
[[nodiscard]] bool VerifyAllFiles(const std::wstring& folder, const Models::PackageManifest& manifest,
                                  bool includeRegistryFiles);
// The same, every file also passed to check through the handle it is hashed through.
[[nodiscard]] bool VerifyAllFiles(const std::wstring& folder, const Models::PackageManifest& manifest,
                                  bool includeRegistryFiles, const OpenedFileCheck& check);

}  // namespace Fenwix::Launcher::Download::HashVerifier
