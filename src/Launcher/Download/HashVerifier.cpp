#include "Launcher/Download/HashVerifier.h"

#include <windows.h>

#include <array>
#include <cstddef>
#include <exception>
#include <vector>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/ExceptionExtensions.h"
#include "Launcher/Base/ParallelWork.h"
#include "Launcher/Base/Text.h"
#include "Launcher/Base/Win32ContextException.h"
#include "Launcher/Logging/Logger.h"
#include "Launcher/Win32/Crypto.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/Handles.h"

namespace Fenwix::Launcher::Download::HashVerifier {
namespace {

// Reads of 64 KiB reach BCrypt's own rate; larger ones gain nothing. The buffer lives on the stack:
// under Wine a fresh heap buffer for each file costs more than hashing a small file does, since every
// read touches all of the buffer's pages (scripts/bench-update measures both).
constexpr DWORD kReadBufferSize = 64 * 1024;

Win32::UniqueHandle OpenForHashing(const std::wstring& path) {
    Win32::UniqueHandle file(::CreateFileW(Win32::ExtendedPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                           OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) {
        Base::ThrowLastError(L"Failed to open file '" + path + L"'");
    }
    return file;
}

std::wstring ToHexText(const Win32::Sha256Digest& digest) {
    static constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
    std::wstring text;
    text.reserve(digest.size() * 2);
    for (const std::uint8_t byte : digest) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

std::wstring HashOpenFile(const Win32::UniqueHandle& file, const std::wstring& path, const OpenedFileCheck& check) {
    if (check) {
        check(file.get(), path);
    }
    Win32::Sha256 sha256;
    std::array<std::byte, kReadBufferSize> buffer;
    for (;;) {
        DWORD read = 0;
        if (!::ReadFile(file.get(), buffer.data(), kReadBufferSize, &read, nullptr)) {
            Base::ThrowLastError(L"Failed to read file '" + path + L"'");
        }
        if (read == 0) {
            return ToHexText(sha256.Finish());
        }
        sha256.Update(std::span(buffer.data(), read));
    }
}

std::wstring HashFile(const std::wstring& path, const OpenedFileCheck& check = {}) {
    return HashOpenFile(OpenForHashing(path), path, check);
}

// Called inside a catch block.
void LogHashFailure(const std::wstring& path) {
    Logging::Logger::Warning(L"Hash computation failed for '" + path + L"': " +
                             Base::ExceptionExtensions::CurrentMessage());
}

std::wstring JoinListedName(const std::wstring& folder, std::wstring_view name) {
    std::wstring path = folder;
    if (path.empty() || path.back() != L'\\') {
        path += L'\\';
    }
    path.append(name);
    return path;
}

bool Matches(const std::wstring& path, const std::optional<std::wstring>& actual, std::wstring_view expectedHash) {
    if (!actual.has_value()) {
        return false;
    }
    if (Base::Text::EqualsIgnoreCase(*actual, expectedHash)) {
        return true;
    }
    Logging::Logger::Warning(L"Hash verification failed for '" + path + L"': expected '" + std::wstring(expectedHash) +
                             L"', found '" + *actual + L"'");
    return false;
}

// Hashing is bound by the processor, so a few files at once make a package's verification several
// times faster (scripts/bench-install); more threads gained little there, and each costs memory.
constexpr unsigned kMaxHashingThreads = 4;

// One look at a file. A failed read is kept to be logged on the calling thread, in order.
struct Look {
    bool Exists = false;
    bool Locked = false;
    std::wstring Hash;
    std::exception_ptr Failure;
};

void HashInto(Look& look, const std::function<std::wstring()>& hash) {
    try {
        look.Hash = hash();
    } catch (...) {
        look.Failure = std::current_exception();
    }
}

// The exclusive first open of Opening::ExclusiveFirst: true when it settled the look.
bool LookAtExclusively(const std::wstring& path, const OpenedFileCheck& check, Look& look) {
    DWORD error = ERROR_SUCCESS;
    const Win32::UniqueHandle file = Win32::OpenExclusively(path, error);
    if (file) {
        look.Exists = true;
        HashInto(look, [&] { return HashOpenFile(file, path, check); });
        return true;
    }
    look.Locked = error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

Look LookAt(const std::wstring& path, Opening opening, const OpenedFileCheck& check) {
    Look look;
    if (opening == Opening::ExclusiveFirst && LookAtExclusively(path, check, look)) {
        return look;
    }
    look.Exists = Win32::FileExists(path);
    look.Locked = look.Locked && look.Exists;
    if (look.Exists) {
        HashInto(look, [&] { return HashFile(path, check); });
    }
    return look;
}

FileHash Report(const std::wstring& path, Look look) {
    if (look.Failure) {
        try {
            std::rethrow_exception(look.Failure);
        } catch (...) {
            LogHashFailure(path);
        }
        return {true, std::nullopt, look.Locked};
    }
    return {look.Exists, look.Exists ? std::optional<std::wstring>(std::move(look.Hash)) : std::nullopt, look.Locked};
}

}  // namespace

std::optional<std::wstring> ComputeFileHash(const std::wstring& path) {
    try {
        return HashFile(path);
    } catch (...) {
        LogHashFailure(path);
        return std::nullopt;
    }
}

void HashFilesInOrder(const std::vector<std::wstring>& paths,
                      const std::function<bool(std::size_t index, const FileHash& found)>& take, Opening opening,
                      const OpenedFileCheck& check) {
    std::vector<Look> looks(paths.size());
    Base::ParallelWork::RunInOrder(
        paths.size(), kMaxHashingThreads,
        [&](std::size_t index) { looks[index] = LookAt(paths[index], opening, check); },
        [&](std::size_t index) { return take(index, Report(paths[index], std::move(looks[index]))); });
}

bool VerifyFileHash(const std::wstring& path, std::wstring_view expectedHash) {
    return Win32::FileExists(path) && Matches(path, ComputeFileHash(path), expectedHash);
}

bool VerifyAllFiles(const std::wstring& folder, const Models::PackageManifest& manifest, bool includeRegistryFiles) {
    return VerifyAllFiles(folder, manifest, includeRegistryFiles, {});
}

bool VerifyAllFiles(const std::wstring& folder, const Models::PackageManifest& manifest, bool includeRegistryFiles,
                    const OpenedFileCheck& check) {
    if (!Win32::DirectoryExists(folder)) {
        Logging::Logger::Warning(L"Verification skipped, directory not found: '" + folder + L"'");
        return false;
    }
    if (!manifest.Files) {
        throw Base::ArgumentError(L"The package manifest has no file list");
    }
    std::vector<std::wstring> paths;
    std::vector<std::wstring_view> expectedHashes;
    for (const std::optional<Models::PackageFile>& file : *manifest.Files) {
        if (!file || !file->Name) {
            throw Base::ArgumentError(L"The package manifest lists a file without a name");
        }
        if (file->Location != Models::FileLocation::Registry || includeRegistryFiles) {
            paths.push_back(JoinListedName(folder, *file->Name));
            expectedHashes.emplace_back(file->Hash ? std::wstring_view(*file->Hash) : std::wstring_view());
        }
    }
    bool verified = true;
    HashFilesInOrder(
        paths,
        [&](std::size_t index, const FileHash& found) {
            if (!found.Exists) {
                Logging::Logger::Warning(L"Verification failed, file not found: '" + paths[index] + L"'");
                verified = false;
            } else if (!Matches(paths[index], found.Hash, expectedHashes[index])) {
                Logging::Logger::Warning(L"Verification failed, file hash doesn't match: '" + paths[index] + L"'");
                verified = false;
            }
            return verified;
        },
        Opening::SharedRead, check);
    return verified;
}

}  // namespace Fenwix::Launcher::Download::HashVerifier
