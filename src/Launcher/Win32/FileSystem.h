#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Fenwix::Launcher::Win32 {

[[nodiscard]] bool FileExists(const std::wstring& path);
[[nodiscard]] bool DirectoryExists(const std::wstring& path);
// Creates the folder and any missing parents; an existing folder is no error.
void CreateDirectories(const std::wstring& path);
// Appends bytes, creating the file when it is missing.
void AppendToFile(const std::wstring& path, std::string_view bytes);
void WriteFile(const std::wstring& path, std::string_view bytes);
[[nodiscard]] std::string ReadFile(const std::wstring& path);
void DeleteFileOrThrow(const std::wstring& path);

struct FileEntry {
    std::wstring name;
    bool isDirectory = false;
    FILETIME lastWriteTimeUtc{};
    std::uint64_t size = 0;
};
// Entries of a folder matching a wildcard pattern, "." and ".." left out; a missing folder is an
// IoError.
[[nodiscard]] std::vector<FileEntry> ListDirectory(const std::wstring& directory, std::wstring_view pattern = L"*");
// Full paths of the files below a folder (its sub-folders included, links to other folders not
// followed) whose names end in suffix, ignoring case: the folder's own files first, then each
// sub-folder's in the order listed. Access denied raises AccessDeniedError, any other failure (a
// missing folder included) an IoError.
[[nodiscard]] std::vector<std::wstring> FindFilesRecursively(const std::wstring& directory, std::wstring_view suffix);
// True when the folder holds no entry at all (hidden and system entries count).
[[nodiscard]] bool IsDirectoryEmpty(const std::wstring& directory);

}  // namespace Fenwix::Launcher::Win32
