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
// The whole file; a read that fails raises Win32ContextException, never a part of the content.
[[nodiscard]] std::string ReadFile(const std::wstring& path);
void DeleteFileOrThrow(const std::wstring& path);
// The bytes the caller may still write on the volume of an existing folder (quotas included).
[[nodiscard]] std::uint64_t GetAvailableDiskSpace(const std::wstring& directory);

struct FileEntry {
    std::wstring name;
    bool isDirectory = false;
    FILETIME lastWriteTimeUtc{};
    std::uint64_t size = 0;
};
// Entries of a folder matching a wildcard pattern, "." and ".." left out; a missing folder is an
// IoError.
[[nodiscard]] std::vector<FileEntry> ListDirectory(const std::wstring& directory, std::wstring_view pattern = L"*");

}  // namespace Fenwix::Launcher::Win32
