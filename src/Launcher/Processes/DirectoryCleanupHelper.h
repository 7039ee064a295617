#pragma once

#include <string>

// Deletes folder trees that running programs may still hold: end the folder's processes, delete the
// tree (4 tries, pauses of 5, 20 and 60 s through the clock seam), then remove the parent folders
// the deletion left empty.
namespace Fenwix::Launcher::Processes::DirectoryCleanupHelper {

// A missing folder is nothing to do. Raises the error of the fourth try, and at once an error of
// the kill step (listing the folder's programs or processes) or of PackageFolders::RequireNoLinkOnTheWay: nothing is
// ended or deleted through a link.
void DeleteDirectory(const std::wstring& path);

// Ends the processes running from the folder's ".exe" files: as administrator through taskkill in
// every session, otherwise each process of the folder without waiting for it. Processes of the same
// names running from elsewhere are left alone either way.
void KillProcessesInDirectory(const std::wstring& path);

// Removes the parents of path upward while they exist and hold nothing at all. The climb stays
// below the known folders (PackageFolders::KnownRoots) and never removes one of them; a path outside all
// of them, or reached through a link, has no parent removed. Never raises.
void CleanupEmptyParentDirectories(const std::wstring& path);

}  // namespace Fenwix::Launcher::Processes::DirectoryCleanupHelper
