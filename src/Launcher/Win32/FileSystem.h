#pragma once

#include <windows.h>

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Launcher/Base/Seam.h"
#include "Launcher/Win32/Handles.h"

namespace Fenwix::Launcher::Win32 {

[[nodiscard]] bool FileExists(const std::wstring& path);
[[nodiscard]] bool DirectoryExists(const std::wstring& path);
// Creates the folder and any missing parents; an existing folder is no error.
void CreateDirectories(const std::wstring& path);
// Appends bytes, creating the file when it is missing.
void AppendToFile(const std::wstring& path, std::string_view bytes);
void WriteFile(const std::wstring& path, std::string_view bytes);
// The whole file; a read that fails raises Win32ContextException, never a part of the content.
[[nodiscard]] std::string ReadFile(const std::wstring& path);
void DeleteFileOrThrow(const std::wstring& path);
// The bytes the caller may still write on the volume of an existing folder (quotas included).
[[nodiscard]] std::uint64_t GetAvailableDiskSpace(const std::wstring& directory);
// Both raise Win32ContextException with the Windows error code. Without replacing, an existing target
// is an error; a move may cross volumes (it then copies and deletes).
void CopyFileOrThrow(const std::wstring& source, const std::wstring& target, bool replaceExisting);
void MoveFileOrThrow(const std::wstring& source, const std::wstring& target, bool replaceExisting);
// Renames a folder, never copying it: a target on another volume fails (ERROR_NOT_SAME_DEVICE), as
// does an existing target.
void MoveDirectoryOrThrow(const std::wstring& source, const std::wstring& target);
// Opens an existing file for reading and writing with no sharing at all and closes it again; the
// Windows error code when the open fails, 0 when it succeeds.
[[nodiscard]] DWORD TryOpenExclusively(const std::wstring& path);
// The same open, keeping the handle (for sequential reading); the error code, as TryOpenExclusively
// gives it, in error. The handle is empty when the open failed, and also when the tests' stand-in
// answered success but the open itself did not.
[[nodiscard]] UniqueHandle OpenExclusively(const std::wstring& path, DWORD& error);

// What names one file, whichever of its names (hard links) or links leads to it.
struct FileIdentity {
    std::uint64_t Volume = 0;
    std::array<std::uint8_t, 16> Id{};
    auto operator<=>(const FileIdentity&) const = default;
};
// How many names (hard links) the open file has; 1 when the system does not say.
[[nodiscard]] DWORD NameCount(HANDLE file);
// The identity of the open file; none when the system does not say.
[[nodiscard]] std::optional<FileIdentity> GetFileIdentity(HANDLE file);
// The identity of the file or folder at path, every link followed, also while another handle holds it
// without sharing; none when nothing can be opened there.
[[nodiscard]] std::optional<FileIdentity> GetFileIdentity(const std::wstring& path);

struct FileEntry {
    std::wstring name;
    bool isDirectory = false;
    FILETIME lastWriteTimeUtc{};
    std::uint64_t size = 0;
};
// Entries of a folder matching a wildcard pattern, "." and ".." left out; a missing folder is an
// IoError.
[[nodiscard]] std::vector<FileEntry> ListDirectory(const std::wstring& directory, std::wstring_view pattern = L"*");
// Relative paths of every file below a folder (hidden and system files too): a folder's own files in
// the platform's order first, then each sub-folder's. A missing folder is an IoError.
[[nodiscard]] std::vector<std::wstring> ListFilesBelow(const std::wstring& directory);

// Wine, running as root here, opens read-only files for writing, so tests may refuse the exclusive
// open with an error code of their own before the system is asked; ERROR_SUCCESS lets it ask.
FENWIX_SEAM(ExclusiveOpenSeam, DWORD(const std::wstring& path));

}  // namespace Fenwix::Launcher::Win32
