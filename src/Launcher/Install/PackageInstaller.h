#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Launcher/Models/DownloadedPackage.h"
#include "Launcher/Models/FileUpdatePlan.h"
#include "Launcher/Models/InstallationType.h"
#include "Launcher/Models/PackageFile.h"
#include "Launcher/Models/PackageManifest.h"
#include "Launcher/Processes/UpdateInProgressEvent.h"
#include "Launcher/Reports/OperationIssues.h"
#include "Launcher/Win32/Handles.h"

// Places one downloaded, verified package into its installation folder and records it: a new folder
// is moved (or copied) into place, a folder holding the same package is updated in place with a
// backup and a rollback, a folder without a readable manifest is set aside first, and a folder
// holding another package is refused untouched. Every path formed from the manifest (the folder, the
// program, the uninstall program, the payload files) stays inside its folder or is refused. Every
// issue goes into the downloaded package's issue list.
namespace Fenwix::Launcher::Install::PackageInstaller {

using PayloadFiles = std::vector<Models::PackageFile>;

// True when the package was placed, its shortcut handled and its registration written; false after
// recording why. Never throws.
[[nodiscard]] bool InstallPackage(const Models::DownloadedPackage& downloaded);

// --- The steps of an installation ---

// Moves or copies the extraction folder into the (absent) installation folder, verifies it and
// applies the payload; a failure removes what it placed.
[[nodiscard]] bool InstallNewPackage(const Models::DownloadedPackage& downloaded, const std::wstring& installDirectory,
                                     const PayloadFiles& payloadFiles, Models::InstallationType installationType);
// True when the folder's manifest names this package (ignoring case), false when it has no readable
// manifest naming one; PackageConflictException when it names another.
[[nodiscard]] bool IsExistingInstallationSamePackage(const std::wstring& installDirectory,
                                                     const std::wstring& packageId);
// Stops the folder's processes and moves it to "<temporary packages>\<id>\orphaned-<UTC time>";
// IoError when processes keep running or the folder cannot be moved (it then stays).
void HandleOrphanedPackage(const std::wstring& installDirectory, const std::wstring& packageId,
                           Reports::OperationIssues& issues);
// Renames the extraction folder to the installation folder; false, with the processes that hold it
// named, when the system refuses.
[[nodiscard]] bool TryMovePackage(const Models::DownloadedPackage& downloaded, const std::wstring& installDirectory);
// Copies the extraction folder file by file and deletes it; false, with the partial copy removed,
// when the copy fails.
[[nodiscard]] bool TryCopyPackage(const Models::DownloadedPackage& downloaded, const std::wstring& installDirectory);
// Moves the payload files out of the extraction folder into "<extraction folder>-registry", under
// their relative paths; none when there are none. Errors reach the caller.
[[nodiscard]] std::optional<std::wstring> MoveRegistryFilesToTemp(const std::wstring& extractionDirectory,
                                                                  const PayloadFiles& payloadFiles);
// Puts staged payload files back where the extraction folder lacks them and deletes the staging
// folder; failures are logged only.
void RestoreRegistryFilesToPackage(const std::optional<std::wstring>& stagingDirectory,
                                   const std::wstring& extractionDirectory, const PayloadFiles& payloadFiles);
// Registers the package with its folder, program and composed uninstall command; errors reach the
// caller.
void UpdateRegistry(const Models::PackageManifest& manifest, const std::wstring& manifestHash,
                    const std::wstring& installDirectory, const std::wstring& launchPath);
// The installation folder joined with the uninstall text's program (its part before the first blank),
// then a blank and the rest when there is one; "" for no uninstall text. SecurityError when the
// program lies outside the folder.
[[nodiscard]] std::wstring ComposeUninstallCommand(const std::optional<std::wstring>& uninstall,
                                                   const std::wstring& installDirectory);
// The installation folder joined with the manifest's program; "" when it names none. SecurityError
// when the program lies outside the folder.
[[nodiscard]] std::wstring ComposeLaunchPath(const std::optional<std::wstring>& launch,
                                             const std::wstring& installDirectory);
// Adds read-and-execute for the built-in Users group, inherited by everything below, to the folder's
// access list; failures are logged only.
void GrantUsersReadAccess(const std::wstring& installDirectory);
// The access list GrantUsersReadAccess writes: the existing entries and the Users rule.
[[nodiscard]] Win32::UniqueLocalMemory BuildUsersReadAccessList(const ACL* existing);
// Delete a folder with everything in it; never throw, log a warning on failure.
void CleanupTempExtractionDirectory(const std::wstring& extractionDirectory);
void CleanupRegistryTempDirectory(const std::optional<std::wstring>& stagingDirectory);
void CleanupInstallDirectory(const std::wstring& installDirectory);

// --- The update in place ---

// Updates the installed copy file by file after the lock analysis, with a backup of every file it
// changes and a rollback when a later step fails. The update-in-progress event it creates is handed
// out at once, for the caller to complete and release. Errors after the rollback reach the caller.
[[nodiscard]] bool InstallPackageUpdate(const Models::DownloadedPackage& downloaded,
                                        const std::wstring& installDirectory, const PayloadFiles& payloadFiles,
                                        Models::InstallationType installationType,
                                        std::unique_ptr<Processes::UpdateInProgressEvent>& updateEvent);
// An update's backup folder and the hash of the installation's manifest it holds (none when the
// installation had none).
struct BackupOfUpdate {
    std::wstring Directory;
    std::optional<std::wstring> ManifestHash;
};
// The hash of the installation's manifest as it is now; none when it has none.
[[nodiscard]] std::optional<std::wstring> InstalledManifestHash(const std::wstring& installDirectory);
// Puts the old files back from the backup (deleting it when all came back, keeping it otherwise) and
// deletes the staged payload files. The registry is not touched.
void RollbackFailedUpdate(const BackupOfUpdate& backup, const std::wstring& installDirectory,
                          const std::vector<Models::FileUpdatePlan>& filesToUpdate,
                          const std::optional<std::wstring>& stagingDirectory, Reports::OperationIssues& issues);

}  // namespace Fenwix::Launcher::Install::PackageInstaller
