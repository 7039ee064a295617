#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Launcher/Base/Seam.h"

namespace Fenwix::Launcher::Win32 {

// Deletes a folder with everything in it; read-only files are deleted too. A link met on the way (the
// folder itself, or anything inside it; see Links.h) is removed as a link, never followed, so nothing
// outside the folder is touched. The first entry that cannot be deleted ends the deletion: access
// denied raises AccessDeniedError, a file held by another process an IoError whose message says it "is
// being used by another process", anything else (a missing folder, a link the system can only follow)
// an IoError.
void DeleteDirectoryTree(const std::wstring& path);
// Deletes whatever is at path, if anything: a file, a folder with everything in it, or a link, which is
// removed as a link (a link is also what leads elsewhere than its parent folder's place and its name).
// Errors as DeleteDirectoryTree; nothing at path is no error.
void DeleteIfPresent(const std::wstring& path);
// The same for a file or a link only: a folder at path is an IoError and stays.
void DeleteFileIfPresent(const std::wstring& path);
// Deletes one folder that has no entries; a link there is removed as the link, whatever it leads to.
// Errors of the same kinds as DeleteDirectoryTree.
void DeleteEmptyDirectory(const std::wstring& path);

// Removes a link itself, never what it points to. Raises IoError when the system opens only what the
// link points to (Wine does so for every link), and the error kinds of DeleteDirectoryTree otherwise.
void RemoveLink(const std::wstring& path);

struct TreeEntry {
    std::wstring path;  // full path
    bool isDirectory = false;
};
// Every file and folder below a folder at any depth, each folder before its own entries. Links to other
// folders are listed but not entered, so nothing outside the folder is reached. A folder that cannot be
// listed raises the error kinds of DeleteDirectoryTree.
[[nodiscard]] std::vector<TreeEntry> ListDirectoryTree(const std::wstring& path);
// The first file or folder below a folder, at any depth, that is a link; links are not entered.
[[nodiscard]] std::optional<std::wstring> FindLinkInside(const std::wstring& folder);

// Wine cannot open a link by itself, so tests stand in for the call that removes one the way Windows
// does.
FENWIX_SEAM(LinkRemovalSeam, void(const std::wstring&));

}  // namespace Fenwix::Launcher::Win32
