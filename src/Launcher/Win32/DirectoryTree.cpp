#include "Launcher/Win32/DirectoryTree.h"

#include <windows.h>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/Win32ContextException.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/Handles.h"

namespace Fenwix::Launcher::Win32 {
namespace {

[[noreturn]] void ThrowPathError(DWORD errorCode, const std::wstring& path, std::wstring_view failed) {
    switch (errorCode) {
        case ERROR_ACCESS_DENIED:
            throw Base::AccessDeniedError(L"Access to the path '" + path + L"' is denied.");
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            throw Base::IoError(L"The process cannot access the file '" + path +
                                L"' because it is being used by another process.");
        default:
            try {
                Base::ThrowWin32Error(static_cast<std::int32_t>(errorCode), std::wstring(failed) + L" '" + path + L"'");
            } catch (const Base::Win32ContextException& error) {
                std::throw_with_nested(Base::IoError(error.Message()));
            }
    }
}

[[noreturn]] void ThrowDeletionError(DWORD errorCode, const std::wstring& path) {
    ThrowPathError(errorCode, path, L"Failed to delete");
}

[[noreturn]] void ThrowListingError(DWORD errorCode, const std::wstring& path) {
    ThrowPathError(errorCode, path, L"Failed to list");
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

void RemoveEmptyDirectory(const std::wstring& path) {
    if (!::RemoveDirectoryW(path.c_str())) {
        ThrowDeletionError(::GetLastError(), path);
    }
}

// Calls visit with each entry's full path and attributes, "." and ".." left out.
template <class Visit>
void ForEachEntry(const std::wstring& directory, Visit&& visit) {
    WIN32_FIND_DATAW entry{};
    const std::wstring pattern = JoinPath(directory, L"*");
    UniqueFindHandle find(
        ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0));
    if (!find) {
        ThrowListingError(::GetLastError(), directory);
    }
    do {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..") {
            visit(JoinPath(directory, name), entry.dwFileAttributes);
        }
    } while (::FindNextFileW(find.get(), &entry));
    if (const DWORD error = ::GetLastError(); error != ERROR_NO_MORE_FILES) {
        ThrowListingError(error, directory);
    }
}

bool IsDirectory(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

void DeleteContents(const std::wstring& directory) {
    ForEachEntry(directory, [](const std::wstring& path, DWORD attributes) {
        if (!IsDirectory(attributes)) {
            DeleteOneFile(path, attributes);
        } else if (IsLinkOrMountPoint(attributes)) {
            RemoveEmptyDirectory(path);
        } else {
            DeleteContents(path);
            RemoveEmptyDirectory(path);
        }
    });
}

void CollectTree(const std::wstring& directory, std::vector<TreeEntry>& entries) {
    ForEachEntry(directory, [&](const std::wstring& path, DWORD attributes) {
        entries.push_back({path, IsDirectory(attributes)});
        if (IsDirectory(attributes) && !IsLinkOrMountPoint(attributes)) {
            CollectTree(path, entries);
        }
    });
}

}  // namespace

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

std::vector<TreeEntry> ListDirectoryTree(const std::wstring& path) {
    std::vector<TreeEntry> entries;
    CollectTree(path, entries);
    return entries;
}

void DeleteEmptyDirectory(const std::wstring& path) { RemoveEmptyDirectory(path); }

}  // namespace Fenwix::Launcher::Win32
