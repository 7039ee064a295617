#include "Launcher/Packages/Helpers/FileOperations.h"

#include <windows.h>

#include <vector>

#include "Launcher/Base/Win32ContextException.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"

namespace Fenwix::Launcher::Packages::Helpers::FileOperations {
namespace {

// Relative paths of every file below the folder: a folder's own files first, then its sub-folders.
void CollectFiles(const std::wstring& root, const std::wstring& relative, std::vector<std::wstring>& files) {
    const std::wstring directory = relative.empty() ? root : Win32::JoinPath(root, relative);
    std::vector<std::wstring> subdirectories;
    for (const Win32::FileEntry& entry : Win32::ListDirectory(directory, L"*")) {
        const std::wstring path = relative.empty() ? entry.name : Win32::JoinPath(relative, entry.name);
        (entry.isDirectory ? subdirectories : files).push_back(path);
    }
    for (const std::wstring& subdirectory : subdirectories) {
        CollectFiles(root, subdirectory, files);
    }
}

void CopyFileReplacing(const std::wstring& source, const std::wstring& target) {
    if (!::CopyFileW(source.c_str(), target.c_str(), FALSE)) {
        Base::ThrowLastError(L"Failed to copy '" + source + L"' to '" + target + L"'");
    }
}

}  // namespace

void CopyDirectory(const std::wstring& sourceDirectory, const std::wstring& destinationDirectory) {
    std::vector<std::wstring> files;
    CollectFiles(sourceDirectory, std::wstring(), files);
    for (const std::wstring& relative : files) {
        const std::wstring target = Win32::JoinPath(destinationDirectory, relative);
        Win32::CreateDirectories(Win32::GetDirectoryName(target));
        CopyFileReplacing(Win32::JoinPath(sourceDirectory, relative), target);
    }
}

}  // namespace Fenwix::Launcher::Packages::Helpers::FileOperations
