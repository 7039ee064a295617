#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Launcher/Base/Seam.h"
#include "Launcher/Models/FileUpdatePlan.h"
#include "Launcher/Models/PackageManifest.h"
#include "Launcher/Models/UpdateAnalysisResult.h"
#include "Launcher/Reports/OperationIssues.h"

// The file-level steps of an in-place update: the per-file analysis, the backup of the files about to
// change, the copy of the new files and the manifest, the verification of the whole installation, and
// the rollback from the backup. Registry payload entries of the manifest are left out everywhere.
// Every path is the folder joined with a manifest name and must lie inside that folder; a name that
// leads elsewhere is refused (SecurityError), never read or written. Where an issue list may be null,
// the issue is only logged.
namespace Fenwix::Launcher::Install::SmartUpdateAnalyzer {

// One plan per package-content entry, in manifest order. The lock test comes before the hash, so a
// file held with reads shared still gets its current hash. A manifest without a file list, with a null
// entry or a nameless one is an ArgumentError.
[[nodiscard]] Models::UpdateAnalysisResult AnalyzeUpdate(const std::wstring& installDirectory,
                                                         const Models::PackageManifest& manifest);
// Create when missing; Skip when the content is already the target's (locked or not); otherwise
// Blocked when locked, else Update.
[[nodiscard]] Models::FileUpdateAction DetermineFileAction(const std::optional<std::wstring>& currentHash,
                                                           std::wstring_view targetHash, bool isLocked, bool exists);
// An existing file that cannot be opened for reading and writing with no sharing: held open by any
// process, read-only, or not writable by this user.
[[nodiscard]] bool IsFileLocked(const std::wstring& path);
// The error is a sharing violation (Windows error 32) or a lock violation (33).
[[nodiscard]] bool IsFileLockException(const std::exception& error);

// Copies every existing file about to change, and the installation's manifest, into the backup folder
// under the same relative paths; the installation folder is only read. False after the issue
// "package-update-backup-failed"; the copies made so far stay for the caller to delete.
[[nodiscard]] bool BackupFilesForUpdate(const std::wstring& installDirectory,
                                        const std::vector<Models::FileUpdatePlan>& filesToUpdate,
                                        const std::wstring& backupDirectory, Reports::OperationIssues* issues);
// Copies the planned files from the extraction folder over the installation's, creating sub-folders;
// the first failure ends it with the issue "package-update-install-failed" and false.
[[nodiscard]] bool InstallNewFiles(const std::wstring& extractionDirectory, const std::wstring& installDirectory,
                                   const std::vector<Models::FileUpdatePlan>& filesToUpdate,
                                   Reports::OperationIssues* issues);
// Copies "package-manifest.json" byte for byte into the installation folder; false after the issue
// "package-copy-manifest-failed".
[[nodiscard]] bool CopyPackageManifest(const std::wstring& extractionDirectory, const std::wstring& installDirectory,
                                       Reports::OperationIssues* issues);
// Examines every package-content entry and collects one text per missing file or wrong hash, in
// manifest order; true when there is none. Records nothing.
[[nodiscard]] bool VerifyInstallation(const std::wstring& installDirectory, const Models::PackageManifest& manifest,
                                      std::vector<std::wstring>& errors);
// Puts back every backed-up file that no longer has its old content, removes the files the update
// created (their folders stay) and restores the manifest. The backup lies where others can write, so
// a copy is put back only when it still has the hash the analysis recorded (the manifest's: manifestHash,
// the installation's manifest before the update, none when it had none), and the file put back is
// checked again. A file that cannot be put back, or whose copy is missing or changed, records
// "package-restore-from-backup-failed" and does not stop the others; false when any failed. Files are
// copied back (never moved), so the backup stays whole until it is deleted.
[[nodiscard]] bool RestoreFromBackup(const std::wstring& backupDirectory, const std::wstring& installDirectory,
                                     const std::vector<Models::FileUpdatePlan>& filesToUpdate,
                                     const std::optional<std::wstring>& manifestHash, Reports::OperationIssues* issues);
// Deletes the backup folder with its content; none, empty or missing is nothing to do. Never throws.
void CleanupBackupDirectory(const std::optional<std::wstring>& backupDirectory);

// The points of an update at which a test may end the process, to show what a crash there leaves.
enum class UpdateStep { FileBackedUp, FileInstalled, ManifestCopied, PayloadApplied, Registered };
// Reached after each backed-up file, each installed file, the manifest copy, the payload's application
// and the registration (the last two in the installer), with the count done so far in that step.
FENWIX_SEAM(UpdateStepSeam, void(UpdateStep step, std::size_t done));

}  // namespace Fenwix::Launcher::Install::SmartUpdateAnalyzer
