#pragma once

#include <string>

// Deletes folder trees that running programs may still hold: end the folder's processes, delete the
// tree (4 tries, pauses of 5, 20 and 60 s through the clock seam), then remove the parent folders
// the deletion left empty.
namespace Fenwix::Launcher::Packages::Helpers::DirectoryCleanupHelper {

// A missing folder is nothing to do. Raises the error of the fourth try, and at once an error of
// the kill step (listing the folder's programs or processes) or of RequireNoLinkOnTheWay: nothing is
// ended or deleted through a link.
void DeleteDirectory(const std::wstring& path);

// SecurityError naming the link when a folder between the innermost known folder above path (the
// package root, the local application data, the temporary folder, the common application data; for
// a path below none of them its drive's root) and path itself is a link or is reached through one.
void RequireNoLinkOnTheWay(const std::wstring& path);

// The folder a registration names is deleted only when it is that package's folder: strictly below
// the package root of the current installation type, reached through no link, and holding the
// package's manifest or nothing at all. SecurityError saying why it is not, otherwise.
void RequirePackageDirectory(const std::wstring& directory, const std::wstring& packageId);

// Ends the processes running from the folder's ".exe" files: as administrator through taskkill in
// every session, otherwise each process of the folder without waiting for it. Processes of the same
// names running from elsewhere are left alone either way.
void KillProcessesInDirectory(const std::wstring& path);

// Removes the parents of path upward while they exist and hold nothing at all. The climb stays
// below the known folders of RequireNoLinkOnTheWay and never removes one of them; a path outside all
// of them, or reached through a link, has no parent removed. Never raises.
void CleanupEmptyParentDirectories(const std::wstring& path);

}  // namespace Fenwix::Launcher::Packages::Helpers::DirectoryCleanupHelper
