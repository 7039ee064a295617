#pragma once

#include <string>
#include <vector>

namespace Fenwix::Launcher::Win32 {

// Deletes a folder with everything in it; read-only files are deleted too, and links to other folders
// are removed without following them. The first entry that cannot be deleted ends the deletion:
// access denied raises AccessDeniedError, a file held by another process an IoError whose message says
// it "is being used by another process", anything else (a missing folder included) an IoError.
void DeleteDirectoryTree(const std::wstring& path);
// Deletes one folder that has no entries; errors of the same kinds as DeleteDirectoryTree.
void DeleteEmptyDirectory(const std::wstring& path);

struct TreeEntry {
    std::wstring path;  // full path
    bool isDirectory = false;
};
// Every file and folder below a folder at any depth, each folder before its own entries. Links to other
// folders are listed but not entered, so nothing outside the folder is reached. A folder that cannot be
// listed raises the error kinds of DeleteDirectoryTree.
[[nodiscard]] std::vector<TreeEntry> ListDirectoryTree(const std::wstring& path);

}  // namespace Fenwix::Launcher::Win32
