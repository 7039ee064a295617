#pragma once

#include <string>
#include <vector>

#include "Launcher/Models/InstallationType.h"

// Where a package's folders lie, and the rules for reaching them: the package root (from
// PackagePathResolver), the temporary packages folder with its cache entries, backups, orphans and
// staging folders, the cycle's lock, and the folders of the registry payloads' undo records. Update
// mode runs as administrator over these folders while users can write to them: nothing there is
// created, written or deleted through a link, and a registered folder is deleted only when it is the
// package's own.
namespace Fenwix::Launcher::Folders::PackageFolders {

// --- The temporary packages folder ---

// The user's temporary folder, which holds the temporary packages folder; taken once per process.
[[nodiscard]] const std::wstring& TemporaryRootDirectory();
// The temporary packages folder, root of the download cache; taken once per process.
[[nodiscard]] const std::wstring& TempPackageDirectory();
// SecurityError naming the link when a folder or file below the user's temporary folder, down to path
// itself, is a link or is reached through one.
void RequireNoLinkInTemporaryFolder(const std::wstring& path);
// Creates a folder below the user's temporary folder with the folders leading to it; a link on the way,
// found or put in while they are made, is a SecurityError, so that nothing goes where the link points.
void CreateTemporaryFolder(const std::wstring& folder);

// "<temporary packages folder>.lock", the file one update cycle at a time holds.
[[nodiscard]] std::wstring CycleLockPath();
// The package's folder below the temporary packages folder, which holds its cache, backups and orphans.
[[nodiscard]] std::wstring PackageTempDirectory(const std::wstring& packageId);

struct CacheEntryFolders {
    std::wstring PackageFolder;
    std::wstring ExtractionDirectory;
    std::wstring ArchiveFile;
};
// The cache entry of one archive: "<package's temporary folder>\<archive name>" and the archive beside it
// as "<archive name>.zip". The names are the caller's to check.
[[nodiscard]] CacheEntryFolders CacheEntry(const std::wstring& packageId, const std::wstring& archiveBaseName);
// "<package's temporary folder>\backup-<32 random lower-case hexadecimal digits>", not yet created.
[[nodiscard]] std::wstring NewBackupDirectory(const std::wstring& packageId);
// "<package's temporary folder>\orphaned-<UTC time as yyyyMMdd-HHmmss>", not yet created.
[[nodiscard]] std::wstring NewOrphanDirectory(const std::wstring& packageId);
// The staging folder of an extraction folder: beside it, its name followed by "-registry".
[[nodiscard]] std::wstring StagingDirectoryOf(const std::wstring& extractionDirectory);

// --- The registry payloads' undo records ---

// The "Packages" folder of the common (virtualized) or the user's local application data.
[[nodiscard]] std::wstring PayloadRecordRoot(Models::InstallationType installationType);
// "<record root>\<package id>\<version>\Registry".
[[nodiscard]] std::wstring PayloadRecordDirectory(const std::wstring& packageId, const std::wstring& version,
                                                  Models::InstallationType installationType);

// --- Deleting below the known folders ---

// The known folders the launcher deletes in: where packages, their download cache, their undo records
// and the logs live (empty ones left out).
[[nodiscard]] std::vector<std::wstring> KnownRoots();
// The innermost of roots above path; else the root of its drive or share ("C:\", "\\server\share"), so
// that every folder on the way is examined. ArgumentError for a path on neither.
[[nodiscard]] std::wstring RootAbove(const std::wstring& path, const std::vector<std::wstring>& roots);
// SecurityError naming the link when a folder between the innermost known folder above path (for a
// path below none of them its drive's root) and path itself is a link or is reached through one.
void RequireNoLinkOnTheWay(const std::wstring& path);
// The folder a registration names is deleted only when it is that package's folder: strictly below
// the package root of the current installation type, reached through no link, and holding the
// package's manifest or nothing at all. SecurityError saying why it is not, otherwise.
void RequirePackageDirectory(const std::wstring& directory, const std::wstring& packageId);

}  // namespace Fenwix::Launcher::Folders::PackageFolders
