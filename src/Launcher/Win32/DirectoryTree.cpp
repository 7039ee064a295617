#include "Launcher/Win32/DirectoryTree.h"

#include <windows.h>

#include <vector>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/ParallelWork.h"
#include "Launcher/Base/Text.h"
#include "Launcher/Base/Win32ContextException.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/Handles.h"
#include "Launcher/Win32/Links.h"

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
            // Thrown and caught on the spot so that the Win32 exception becomes the nested cause
            // of an IoError: callers catch one type and the error code stays reachable.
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
bool IsDirectory(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

// The entry itself, a link as the link where the system can open it so, with the rights to delete it.
UniqueHandle OpenForDeletion(const std::wstring& path) {
    UniqueHandle entry(::CreateFileW(ExtendedPath(path).c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!entry) {
        ThrowDeletionError(::GetLastError(), path);
    }
    return entry;
}

DWORD AttributesOf(HANDLE entry, const std::wstring& path) {
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(entry, FileBasicInfo, &basic, sizeof(basic))) {
        ThrowDeletionError(::GetLastError(), path);
    }
    return basic.FileAttributes;
}

// Deletes exactly what the handle holds once it is closed; a read-only mark is taken off first.
void MarkForDeletion(HANDLE entry, DWORD attributes, const std::wstring& path) {
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        FILE_BASIC_INFO basic{};
        // Zero in FileAttributes means "leave unchanged", so a file whose sole attribute is
        // read-only needs FILE_ATTRIBUTE_NORMAL instead: 0x21 becomes 0x20, but 0x01 becomes 0x80.
        // The time stamps left at zero are not changed either.
        basic.FileAttributes = (attributes & ~FILE_ATTRIBUTE_READONLY) != 0 ? attributes & ~FILE_ATTRIBUTE_READONLY
                                                                            : FILE_ATTRIBUTE_NORMAL;
        ::SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof(basic));
    }
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    // The result of clearing the read-only mark is not checked above; if that failed, the error
    // shows up here. A folder that still has entries is refused here as well.
    if (!::SetFileInformationByHandle(entry, FileDispositionInfo, &disposition, sizeof(disposition))) {
        ThrowDeletionError(::GetLastError(), path);
    }
}

struct ListedEntry {
    std::wstring Path;
    std::wstring Name;
    DWORD Attributes;
};

void RemoveLinkItself(const std::wstring& path) {
    const UniqueHandle link = OpenForDeletion(path);
    const DWORD attributes = AttributesOf(link.get(), path);
    // The attributes come from the opened handle, so the decision concerns the very object that
    // would be deleted. If the open led to a target instead of the link, nothing is marked.
    if (!IsLinkOrMountPoint(attributes)) {
        throw Base::IoError(L"Cannot remove the link '" + path +
                            L"' by itself: the system opens only what it points to");
    }
    MarkForDeletion(link.get(), attributes, path);
}

// Calls visit with each entry's full path, name and attributes, "." and ".." left out.
template <class Visit>
void ForEachEntry(const std::wstring& directory, Visit&& visit) {
    WIN32_FIND_DATAW entry{};
    const std::wstring pattern = JoinPath(directory, L"*");
    UniqueFindHandle find(
        ::FindFirstFileExW(ExtendedPath(pattern).c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0));
    if (!find) {
        ThrowListingError(::GetLastError(), directory);
    }
    do {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..") {
            visit(JoinPath(directory, name), name, entry.dwFileAttributes);
        }
    } while (::FindNextFileW(find.get(), &entry));
    if (const DWORD error = ::GetLastError(); error != ERROR_NO_MORE_FILES) {
        ThrowListingError(error, directory);
    }
}

// Collects the whole listing first, so the search handle is closed before the caller starts
// deleting; an open one would keep the folder from going away.
std::vector<ListedEntry> ListEntries(const std::wstring& directory) {
    std::vector<ListedEntry> entries;
    ForEachEntry(directory, [&](const std::wstring& path, const std::wstring& name, DWORD attributes) {
        entries.push_back({path, name, attributes});
    });
    return entries;
}

// A path that could not be resolved counts as leading elsewhere. Case is ignored, since the
// spelling in the name used may differ from the stored one.
bool LeadsTo(const std::optional<std::wstring>& final, const std::wstring& expected) {
    return final.has_value() && Base::Text::EqualsIgnoreCase(*final, expected);
}

// Deletes an entry that lies at expectedFinal once every link is followed; anything that leads elsewhere
// is a link and is removed as one. A folder is emptied before it is opened for deletion, since an open
// with the right to delete keeps its listing from being opened.
void DeleteEntry(const std::wstring& path, const std::wstring& expectedFinal, DWORD listedAttributes);

// Removing many small files is mostly waiting for the system, so a few of a folder's files go at once;
// its folders follow one by one, each deleting its own files so.
void DeleteChildren(const std::wstring& path, const std::wstring& expectedFinal) {
    constexpr unsigned kMaxDeletingThreads = 4;
    std::vector<ListedEntry> files;
    std::vector<ListedEntry> folders;
    for (ListedEntry& entry : ListEntries(path)) {
        (IsDirectory(entry.Attributes) ? folders : files).push_back(std::move(entry));
    }
    const auto deleteOne = [&](const ListedEntry& entry) {
        // The expected place of a child is worked out from its parent's expected place, not by
        // resolving the child: below D:\real, an entry "a" has to lie at D:\real\a.
        DeleteEntry(entry.Path, JoinPath(expectedFinal, entry.Name), entry.Attributes);
    };
    Base::ParallelWork::RunAll(files.size(), kMaxDeletingThreads, [&](std::size_t index) { deleteOne(files[index]); });
    for (const ListedEntry& folder : folders) {
        deleteOne(folder);
    }
}

void DeleteEntry(const std::wstring& path, const std::wstring& expectedFinal, DWORD listedAttributes) {
    // A link known from the listing is removed straight away, without looking at its target.
    if (IsLinkOrMountPoint(listedAttributes)) {
        RemoveLink(path);
        return;
    }
    if (IsDirectory(listedAttributes)) {
        // Checked before the listing below, because DeleteChildren on a folder that leads
        // elsewhere would delete the contents of its target.
        if (!LeadsTo(GetFinalPath(path), expectedFinal)) {
            RemoveLink(path);
            return;
        }
        DeleteChildren(path, expectedFinal);
    }
    UniqueHandle entry = OpenForDeletion(path);
    // Checked again, now on the open handle: the entry may have changed since it was listed, and
    // the object examined here is the one marked for deletion below.
    if (!LeadsTo(GetFinalPath(entry.get()), expectedFinal)) {
        // Closed before the removal, which opens the link by itself.
        entry.reset();
        RemoveLink(path);
        return;
    }
    MarkForDeletion(entry.get(), AttributesOf(entry.get(), path), path);
}

void DeletePresentEntry(const std::wstring& path, bool foldersToo) {
    const DWORD attributes = ::GetFileAttributesW(ExtendedPath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return;
        }
        ThrowDeletionError(error, path);
    }
    if (!foldersToo && IsDirectory(attributes) && !IsLinkOrMountPoint(attributes)) {
        throw Base::IoError(L"Failed to delete '" + path + L"': it is a folder, not a file");
    }
    // The parent may be reached through links; the entry itself must lie where its name says.
    const std::optional<std::wstring> parent = GetFinalPath(GetDirectoryName(path));
    if (!parent) {
        ThrowDeletionError(::GetLastError(), path);
    }
    DeleteEntry(path, JoinPath(*parent, GetFileName(path)), attributes);
}

void CollectTree(const std::wstring& directory, std::vector<TreeEntry>& entries) {
    ForEachEntry(directory, [&](const std::wstring& path, const std::wstring&, DWORD attributes) {
        entries.push_back({path, IsDirectory(attributes)});
        // A folder is listed before its contents. A link to a folder is listed as a directory too,
        // but not entered, so a link pointing back up cannot cause endless recursion.
        if (IsDirectory(attributes) && !IsLinkOrMountPoint(attributes)) {
            CollectTree(path, entries);
        }
    });
}

}  // namespace

void DeleteDirectoryTree(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(ExtendedPath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        ThrowDeletionError(::GetLastError(), path);
    }
    if (!IsDirectory(attributes)) {
        ThrowDeletionError(ERROR_DIRECTORY, path);
    }
    if (IsLinkOrMountPoint(attributes)) {
        RemoveLink(path);
        return;
    }
    // The folder itself may be reached through links; below it nothing is followed.
    const std::optional<std::wstring> final = GetFinalPath(path);
    if (!final) {
        ThrowDeletionError(::GetLastError(), path);
    }
    DeleteEntry(path, *final, attributes);
}

void DeleteIfPresent(const std::wstring& path) { DeletePresentEntry(path, true); }

void DeleteFileIfPresent(const std::wstring& path) { DeletePresentEntry(path, false); }

void RemoveLink(const std::wstring& path) { FENWIX_SEAM_OR(LinkRemovalSeam, RemoveLinkItself)(path); }

std::vector<TreeEntry> ListDirectoryTree(const std::wstring& path) {
    std::vector<TreeEntry> entries;
    CollectTree(path, entries);
    return entries;
}

std::optional<std::wstring> FindLinkInside(const std::wstring& folder) {
    if (!GetFinalPath(folder)) {
        ThrowListingError(::GetLastError(), folder);
    }
    // Held folders check the files a few at once; one after the other, a package's thousands of files
    // took most of a second under Wine.
    return HeldFolders(folder).FindLinkInside(folder);
}

void DeleteEmptyDirectory(const std::wstring& path) {
    // Wine removes the folder a link leads to when asked to remove the link as a folder.
    const DWORD attributes = ::GetFileAttributesW(ExtendedPath(path).c_str());
    const std::optional<std::wstring> parent = GetFinalPath(GetDirectoryName(path));
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (IsLinkOrMountPoint(attributes) ||
         (parent && !LeadsTo(GetFinalPath(path), JoinPath(*parent, GetFileName(path)))))) {
        RemoveLink(path);
        return;
    }
    if (!::RemoveDirectoryW(ExtendedPath(path).c_str())) {
        ThrowDeletionError(::GetLastError(), path);
    }
}

}  // namespace Fenwix::Launcher::Win32
