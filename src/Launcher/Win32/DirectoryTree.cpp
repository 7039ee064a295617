#include "Launcher/Win32/DirectoryTree.h"

#include <windows.h>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/Win32ContextException.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/Handles.h"

namespace Fenwix::Launcher::Win32 {
namespace {

[[noreturn]] void ThrowDeletionError(DWORD errorCode, const std::wstring& path) {
    switch (errorCode) {
        case ERROR_ACCESS_DENIED:
            throw Base::AccessDeniedError(L"Access to the path '" + path + L"' is denied.");
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            throw Base::IoError(L"The process cannot access the file '" + path +
                                  L"' because it is being used by another process.");
        default:
            try {
                Base::ThrowWin32Error(static_cast<std::int32_t>(errorCode), L"Failed to delete '" + path + L"'");
            } catch (const Base::Win32ContextException& error) {
                std::throw_with_nested(Base::IoError(error.Message()));
            }
    }
}

bool IsLinkOrMountPoint(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

void DeleteOneFile(const std::wstring& path, DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    if (!::DeleteFileW(path.c_str())) {
        ThrowDeletionError(::GetLastError(), path);
    }
}

void DeleteContents(const std::wstring& directory) {
    WIN32_FIND_DATAW entry{};
    const std::wstring pattern = JoinPath(directory, L"*");
    UniqueFindHandle find(
        ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0));
    if (!find) {
        ThrowDeletionError(::GetLastError(), directory);
    }
    do {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") {
            continue;
        }
        const std::wstring path = JoinPath(directory, name);
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            DeleteOneFile(path, entry.dwFileAttributes);
        } else if (IsLinkOrMountPoint(entry.dwFileAttributes)) {
            RemoveEmptyDirectory(path);
        } else {
            DeleteContents(path);
            RemoveEmptyDirectory(path);
        }
    } while (::FindNextFileW(find.get(), &entry));
    if (const DWORD error = ::GetLastError(); error != ERROR_NO_MORE_FILES) {
        ThrowDeletionError(error, directory);
    }
}

}  // namespace

void RemoveEmptyDirectory(const std::wstring& path) {
    if (!::RemoveDirectoryW(path.c_str())) {
        ThrowDeletionError(::GetLastError(), path);
    }
}

void DeleteDirectoryTree(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        ThrowDeletionError(::GetLastError(), path);
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        ThrowDeletionError(ERROR_DIRECTORY, path);
    }
    if (!IsLinkOrMountPoint(attributes)) {
        DeleteContents(path);
    }
    RemoveEmptyDirectory(path);
}

}  // namespace Fenwix::Launcher::Win32
