#pragma once

#include <string>

namespace Fenwix::Launcher::Win32 {

// Deletes a folder with everything in it; read-only files are deleted too, and links to other folders
// are removed without following them. The first entry that cannot be deleted ends the deletion:
// access denied raises AccessDeniedError, a file held by another process an IoError whose message says
// it "is being used by another process", anything else (a missing folder included) an IoError.
void DeleteDirectoryTree(const std::wstring& path);
// Deletes one folder that holds nothing; its errors are raised as DeleteDirectoryTree raises them.
void RemoveEmptyDirectory(const std::wstring& path);

}  // namespace Fenwix::Launcher::Win32
