#include "Launcher/Install/SmartUpdateAnalyzer.h"

#include <windows.h>

#include <algorithm>
#include <map>
#include <set>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/ExceptionExtensions.h"
#include "Launcher/Base/Text.h"
#include "Launcher/Download/HashVerifier.h"
#include "Launcher/Folders/PathHelper.h"
#include "Launcher/Logging/Logger.h"
#include "Launcher/Logging/OperationLog.h"
#include "Launcher/Win32/DirectoryTree.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/Links.h"

namespace Fenwix::Launcher::Install::SmartUpdateAnalyzer {
namespace {

namespace Logger = Logging::Logger;
using Models::FileUpdateAction;
using Models::FileUpdatePlan;
using Models::PackageFile;
using Models::PackageManifest;

constexpr std::wstring_view kManifestFileName = Models::ManifestFileName;
constexpr wchar_t kRestoreFailed[] = L"package-restore-from-backup-failed";

std::wstring FullText(const std::exception& error) { return Base::ExceptionExtensions::GetFullMessage(error, 10); }

// The package-content entries; payload entries belong to the registry payload.
std::vector<const PackageFile*> ContentFiles(const PackageManifest& manifest) {
    if (!manifest.Files) {
        throw Base::ArgumentError(L"The package manifest has no file list");
    }
    std::vector<const PackageFile*> files;
    for (const std::optional<PackageFile>& file : *manifest.Files) {
        if (!file || !file->Name) {
            throw Base::ArgumentError(L"The package manifest lists a file without a name");
        }
        if (file->Location != Models::FileLocation::Registry) {
            files.push_back(&*file);
        }
    }
    return files;
}

bool HashesEqual(const std::optional<std::wstring>& actual, std::wstring_view expected) {
    return actual && Base::Text::EqualsIgnoreCase(*actual, expected);
}

std::optional<std::wstring> HashIfExists(const std::wstring& path) {
    return Win32::FileExists(path) ? Download::HashVerifier::ComputeFileHash(path) : std::nullopt;
}

// The backup lies in the user's temporary folder: nothing is created or written there through a link,
// and no file already there is overwritten.
void CopyIntoBackup(Win32::HeldFolders& backupFolders, const std::wstring& source, const std::wstring& backupDirectory,
                    std::wstring_view relativePath) {
    backupFolders.CopyInto(source, Folders::PathHelper::JoinUnderDirectory(backupDirectory, relativePath), false);
}

// The file's place in the installation folder; none for a name that leads out of it.
std::optional<std::wstring> InstalledPath(const std::wstring& installDirectory, const PackageFile& file) {
    try {
        return Folders::PathHelper::JoinUnderDirectory(installDirectory, *file.Name);
    } catch (const Base::SecurityError&) {
        return std::nullopt;
    }
}

std::optional<std::wstring> VerificationError(const PackageFile& file, const Download::HashVerifier::FileHash& found) {
    const std::wstring& name = *file.Name;
    if (!found.Exists) {
        return L"Missing file: " + name;
    }
    const std::wstring expected = file.Hash.value_or(L"");
    if (HashesEqual(found.Hash, expected)) {
        return std::nullopt;
    }
    return L"Hash mismatch: " + name + L" (expected: " + expected + L", actual: " + found.Hash.value_or(L"null") + L")";
}

// The files to look at, one per file, and for each manifest entry the look that is its file's.
struct FileLooks {
    std::vector<std::wstring> Paths;
    std::vector<std::size_t> LookOfEntry;
};

// Each name is looked at once, however often and under whatever spelling ("sub/x", "sub\\.\\x") the
// manifest lists it; other names of one file (hard links) are found by MergeNamesOfOneFile.
FileLooks LooksOncePerName(const std::wstring& installDirectory, const std::vector<const PackageFile*>& files) {
    FileLooks looks;
    std::map<std::wstring, std::size_t, Base::Text::LessIgnoreCase> lookOfName;
    for (const PackageFile* file : files) {
        const std::wstring path = Folders::PathHelper::JoinUnderDirectory(installDirectory, *file->Name);
        const auto [known, added] =
            lookOfName.try_emplace(Folders::PathHelper::ResolveRelativePath(*file->Name), looks.Paths.size());
        if (added) {
            looks.Paths.push_back(path);
        }
        looks.LookOfEntry.push_back(known->second);
    }
    return looks;
}

// Names of one file (hard links) are given its first name's look. Their lock tests met the hashing of
// the other name on another thread and took the file for one another program holds, so the file is
// tested again now that nothing of the analysis holds it. A name found locked was not opened for its
// look, so its identity is asked for now.
void MergeNamesOfOneFile(FileLooks& looks, std::vector<std::optional<Win32::FileIdentity>>& identities,
                         std::vector<Download::HashVerifier::FileHash>& found, std::vector<char>& locked) {
    std::map<Win32::FileIdentity, std::size_t> firstLook;
    for (std::size_t look = 0; look < identities.size(); ++look) {
        if (!identities[look] && locked[look] != 0) {
            identities[look] = Win32::GetFileIdentity(looks.Paths[look]);
        }
        if (!identities[look]) {
            continue;
        }
        const auto [first, added] = firstLook.try_emplace(*identities[look], look);
        if (!added) {
            const std::size_t kept = first->second;
            std::replace(looks.LookOfEntry.begin(), looks.LookOfEntry.end(), look, kept);
            // Whichever name was read gives the file's hash.
            if (!found[kept].Hash) {
                found[kept] = found[look];
            }
            locked[kept] = IsFileLocked(looks.Paths[kept]) ? 1 : 0;
        }
    }
}

// The files met so far by their full path: a file the manifest names under several spellings is backed
// up, copied and restored once.
class FilesMet {
public:
    [[nodiscard]] bool FirstTime(const std::wstring& path) {
        return met_.insert(Folders::PathHelper::GetFullPath(path)).second;
    }

private:
    std::set<std::wstring, Base::Text::LessIgnoreCase> met_;
};

enum class RestoreOutcome { Restored, Failed, Nothing };

RestoreOutcome FailRestore(Reports::OperationIssues* issues, const std::wstring& text) {
    Logging::OperationLog::RecordIssueAndLog(Reports::IssuesOrDiscarded(issues), kRestoreFailed, text, std::nullopt,
                                             Reports::TelemetryLevel::Error);
    return RestoreOutcome::Failed;
}

// IoError unless the file holds the content the analysis saw, by its hash.
void RequireOldContent(const std::wstring& path, const std::wstring& expected, const std::wstring& what) {
    if (!Win32::FileExists(path)) {
        throw Base::IoError(what + L" is missing");
    }
    const std::optional<std::wstring> found = Download::HashVerifier::ComputeFileHash(path);
    if (!HashesEqual(found, expected)) {
        throw Base::IoError(what + L" does not hold the old content (expected: " + expected + L", found: " +
                            found.value_or(L"null") + L")");
    }
}

// Puts one file back from its backup copy, which lies where others can write: the copy is taken only
// when it still holds what the analysis found in the installation, and the file put back is checked
// again. A file that already has its old content (the copy never reached it) is left as it is.
RestoreOutcome RestoreFile(Win32::HeldFolders& folders, const std::wstring& backup, const std::wstring& target,
                           const FileUpdatePlan& plan, Reports::OperationIssues* issues) {
    try {
        const std::optional<std::wstring> expected = plan.CurrentHash ? plan.CurrentHash : HashIfExists(backup);
        if (expected && Win32::FileExists(target) &&
            HashesEqual(Download::HashVerifier::ComputeFileHash(target), *expected)) {
            return RestoreOutcome::Restored;
        }
        const std::wstring copy = L"The backup copy '" + backup + L"'";
        if (!Win32::FileExists(backup)) {
            throw Base::IoError(copy + L" is missing");
        }
        if (plan.CurrentHash) {
            RequireOldContent(backup, *plan.CurrentHash, copy);
        }
        folders.CopyInto(backup, target, true);
        if (plan.CurrentHash) {
            RequireOldContent(target, *plan.CurrentHash, L"'" + target + L"', put back from the backup,");
        }
        return RestoreOutcome::Restored;
    } catch (const std::exception& error) {
        return FailRestore(issues, L"Failed to restore '" + plan.RelativePath + L"': " + FullText(error));
    }
}

// What the update created goes; whatever the backup holds under its name is nobody's old content.
RestoreOutcome RemoveCreatedFile(const std::wstring& installDirectory, const std::wstring& target,
                                 const FileUpdatePlan& plan, Reports::OperationIssues* issues) {
    try {
        if (!Win32::FileExists(target)) {
            return RestoreOutcome::Nothing;
        }
        Win32::RequireNoLinkBelow(installDirectory, target);
        Win32::DeleteFileIfPresent(target);
        return RestoreOutcome::Restored;
    } catch (const std::exception& error) {
        return FailRestore(issues, L"Failed to remove newly created file '" + plan.RelativePath +
                                       L"' during rollback: " + FullText(error));
    }
}

RestoreOutcome RestorePlan(Win32::HeldFolders& folders, FilesMet& met, const std::wstring& backupDirectory,
                           const std::wstring& installDirectory, const FileUpdatePlan& plan,
                           Reports::OperationIssues* issues) {
    std::wstring backup;
    std::wstring target;
    try {
        backup = Folders::PathHelper::JoinUnderDirectory(backupDirectory, plan.RelativePath);
        target = Folders::PathHelper::JoinUnderDirectory(installDirectory, plan.RelativePath);
        if (!met.FirstTime(target)) {
            return RestoreOutcome::Nothing;
        }
    } catch (const std::exception& error) {
        return FailRestore(issues, L"Failed to restore '" + plan.RelativePath + L"': " + FullText(error));
    }
    if (plan.Action == FileUpdateAction::Create) {
        return RemoveCreatedFile(installDirectory, target, plan, issues);
    }
    return RestoreFile(folders, backup, target, plan, issues);
}

// The manifest does not count as a restored file. The backup's copy is taken only when it is the one
// the installation held before the update; an installation that had none gets none.
bool RestoreManifest(Win32::HeldFolders& folders, const std::wstring& backupDirectory,
                     const std::wstring& installDirectory, const std::optional<std::wstring>& manifestHash,
                     Reports::OperationIssues* issues) {
    if (!manifestHash) {
        return true;
    }
    try {
        const std::wstring backup = Win32::JoinPath(backupDirectory, kManifestFileName);
        const std::wstring target = Win32::JoinPath(installDirectory, kManifestFileName);
        if (HashesEqual(HashIfExists(target), *manifestHash)) {
            return true;
        }
        RequireOldContent(backup, *manifestHash, L"The backup copy '" + backup + L"'");
        folders.CopyInto(backup, target, true);
        RequireOldContent(target, *manifestHash, L"'" + target + L"', put back from the backup,");
        return true;
    } catch (const std::exception& error) {
        FailRestore(issues, L"Failed to restore 'package-manifest.json': " + FullText(error));
        return false;
    }
}

}  // namespace

Models::UpdateAnalysisResult AnalyzeUpdate(const std::wstring& installDirectory, const PackageManifest& manifest) {
    const std::vector<const PackageFile*> files = ContentFiles(manifest);
    FileLooks looks = LooksOncePerName(installDirectory, files);
    const std::vector<std::wstring>& paths = looks.Paths;
    const std::vector<std::size_t>& lookOfFile = looks.LookOfEntry;
    std::map<std::wstring, std::size_t> lookOfPath;
    for (std::size_t look = 0; look < paths.size(); ++look) {
        lookOfPath.emplace(paths[look], look);
    }
    // Each file's lock test is the open it is hashed through, on the thread that hashes it; the handle
    // also tells a file of several names which file it is.
    std::vector<char> locked(paths.size(), 0);
    std::vector<std::optional<Win32::FileIdentity>> identities(paths.size());
    std::vector<Download::HashVerifier::FileHash> found(paths.size());
    Download::HashVerifier::HashFilesInOrder(
        paths,
        [&](std::size_t index, const Download::HashVerifier::FileHash& look) {
            found[index] = look;
            locked[index] = look.Locked ? 1 : 0;
            return true;
        },
        Download::HashVerifier::Opening::ExclusiveFirst,
        [&](HANDLE file, const std::wstring& path) {
            // The identity costs a look of its own under Wine; only a file of several names needs it.
            if (Win32::NameCount(file) > 1) {
                identities[lookOfPath.at(path)] = Win32::GetFileIdentity(file);
            }
        });
    MergeNamesOfOneFile(looks, identities, found, locked);
    Models::UpdateAnalysisResult result;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const Download::HashVerifier::FileHash& look = found[lookOfFile[i]];
        const bool isLocked = locked[lookOfFile[i]] != 0;
        const std::wstring targetHash = files[i]->Hash.value_or(L"");
        const FileUpdateAction action = DetermineFileAction(look.Hash, targetHash, isLocked, look.Exists);
        result.FilePlans.push_back({*files[i]->Name, look.Hash, targetHash, isLocked, action});
    }
    return result;
}

FileUpdateAction DetermineFileAction(const std::optional<std::wstring>& currentHash, std::wstring_view targetHash,
                                     bool isLocked, bool exists) {
    if (!exists) {
        return FileUpdateAction::Create;
    }
    if (HashesEqual(currentHash, targetHash)) {
        return FileUpdateAction::Skip;
    }
    return isLocked ? FileUpdateAction::Blocked : FileUpdateAction::Update;
}

bool IsFileLocked(const std::wstring& path) {
    return Win32::FileExists(path) && Win32::TryOpenExclusively(path) != ERROR_SUCCESS;
}

bool IsFileLockException(const std::exception& error) {
    const auto* windowsError = dynamic_cast<const Base::WindowsError*>(&error);
    return windowsError != nullptr &&
           (windowsError->ErrorCode() == ERROR_SHARING_VIOLATION || windowsError->ErrorCode() == ERROR_LOCK_VIOLATION);
}

bool BackupFilesForUpdate(const std::wstring& installDirectory, const std::vector<FileUpdatePlan>& filesToUpdate,
                          const std::wstring& backupDirectory, Reports::OperationIssues* issues) {
    try {
        Win32::HeldFolders backupFolders(backupDirectory);
        FilesMet met;
        std::size_t done = 0;
        for (const FileUpdatePlan& plan : filesToUpdate) {
            const std::wstring source = Folders::PathHelper::JoinUnderDirectory(installDirectory, plan.RelativePath);
            if (met.FirstTime(source) && Win32::FileExists(source)) {
                // Read only from the installation itself: a copy made through a link would hand
                // whatever it points to to the temporary folder.
                Win32::RequireNoLinkBelow(installDirectory, source);
                CopyIntoBackup(backupFolders, source, backupDirectory, plan.RelativePath);
                FENWIX_SEAM_POINT(UpdateStepSeam)(UpdateStep::FileBackedUp, ++done);
            }
        }
        const std::wstring manifest = Win32::JoinPath(installDirectory, kManifestFileName);
        if (Win32::FileExists(manifest)) {
            CopyIntoBackup(backupFolders, manifest, backupDirectory, kManifestFileName);
        }
        return true;
    } catch (const std::exception& error) {
        Logging::OperationLog::RecordIssueAndLog(Reports::IssuesOrDiscarded(issues), L"package-update-backup-failed",
                                                 L"Backup failed: " + FullText(error), std::nullopt,
                                                 Reports::TelemetryLevel::Error);
        return false;
    }
}

bool InstallNewFiles(const std::wstring& extractionDirectory, const std::wstring& installDirectory,
                     const std::vector<FileUpdatePlan>& filesToUpdate, Reports::OperationIssues* issues) {
    try {
        Win32::HeldFolders folders(installDirectory);
        FilesMet met;
        std::size_t done = 0;
        for (const FileUpdatePlan& plan : filesToUpdate) {
            const std::wstring target = Folders::PathHelper::JoinUnderDirectory(installDirectory, plan.RelativePath);
            if (met.FirstTime(target)) {
                folders.CopyInto(Folders::PathHelper::JoinUnderDirectory(extractionDirectory, plan.RelativePath),
                                 target, true);
                FENWIX_SEAM_POINT(UpdateStepSeam)(UpdateStep::FileInstalled, ++done);
            }
        }
        return true;
    } catch (const std::exception& error) {
        const wchar_t* prefix =
            IsFileLockException(error) ? L"File became locked during update: " : L"Installation failed: ";
        Logging::OperationLog::RecordIssueAndLog(Reports::IssuesOrDiscarded(issues), L"package-update-install-failed",
                                                 prefix + FullText(error), std::nullopt,
                                                 Reports::TelemetryLevel::Error);
        return false;
    }
}

bool CopyPackageManifest(const std::wstring& extractionDirectory, const std::wstring& installDirectory,
                         Reports::OperationIssues* issues) {
    const std::wstring source = Win32::JoinPath(extractionDirectory, kManifestFileName);
    if (!Win32::FileExists(source)) {
        Logging::OperationLog::RecordIssueAndLog(Reports::IssuesOrDiscarded(issues), L"package-copy-manifest-failed",
                                                 L"Package manifest not found at '" + source + L"'", std::nullopt,
                                                 Reports::TelemetryLevel::Warning);
        return false;
    }
    try {
        Win32::HeldFolders(installDirectory)
            .CopyInto(source, Win32::JoinPath(installDirectory, kManifestFileName), true);
        FENWIX_SEAM_POINT(UpdateStepSeam)(UpdateStep::ManifestCopied, 1);
        return true;
    } catch (const std::exception& error) {
        Logging::OperationLog::RecordIssueAndLog(Reports::IssuesOrDiscarded(issues), L"package-copy-manifest-failed",
                                                 L"Failed to copy package manifest: " + FullText(error), std::nullopt,
                                                 Reports::TelemetryLevel::Error);
        return false;
    }
}

bool VerifyInstallation(const std::wstring& installDirectory, const PackageManifest& manifest,
                        std::vector<std::wstring>& errors) {
    errors.clear();
    const std::vector<const PackageFile*> files = ContentFiles(manifest);
    std::vector<std::optional<std::wstring>> places;
    std::vector<std::wstring> paths;
    for (const PackageFile* file : files) {
        places.push_back(InstalledPath(installDirectory, *file));
        // A name leading out is not looked at: an empty path names no file.
        paths.push_back(places.back().value_or(L""));
    }
    Download::HashVerifier::HashFilesInOrder(
        paths, [&](std::size_t index, const Download::HashVerifier::FileHash& found) {
            const PackageFile& file = *files[index];
            std::optional<std::wstring> error =
                places[index] ? VerificationError(file, found) : L"File outside the installation folder: " + *file.Name;
            if (error) {
                errors.push_back(std::move(*error));
            }
            return true;
        });
    return errors.empty();
}

bool RestoreFromBackup(const std::wstring& backupDirectory, const std::wstring& installDirectory,
                       const std::vector<FileUpdatePlan>& filesToUpdate,
                       const std::optional<std::wstring>& manifestHash, Reports::OperationIssues* issues) {
    int restored = 0;
    int failed = 0;
    std::optional<Win32::HeldFolders> folders;
    try {
        folders.emplace(installDirectory);
    } catch (const std::exception& error) {
        FailRestore(issues, L"Failed to restore into '" + installDirectory + L"': " + FullText(error));
        Logger::Error(L"Backup restoration partially failed: 0 restored, 1 failed");
        return false;
    }
    FilesMet met;
    for (const FileUpdatePlan& plan : filesToUpdate) {
        const RestoreOutcome outcome = RestorePlan(*folders, met, backupDirectory, installDirectory, plan, issues);
        restored += outcome == RestoreOutcome::Restored ? 1 : 0;
        failed += outcome == RestoreOutcome::Failed ? 1 : 0;
    }
    if (!RestoreManifest(*folders, backupDirectory, installDirectory, manifestHash, issues)) {
        ++failed;
    }
    if (failed > 0) {
        Logger::Error(L"Backup restoration partially failed: " + std::to_wstring(restored) + L" restored, " +
                      std::to_wstring(failed) + L" failed");
        return false;
    }
    Logger::Info(L"Restored " + std::to_wstring(restored) + L" file(s) from backup");
    return true;
}

void CleanupBackupDirectory(const std::optional<std::wstring>& backupDirectory) {
    if (!backupDirectory || backupDirectory->empty() || !Win32::DirectoryExists(*backupDirectory)) {
        return;
    }
    try {
        Win32::DeleteDirectoryTree(*backupDirectory);
    } catch (const std::exception& error) {
        Logger::Warning(L"Failed to clean up backup directory '" + *backupDirectory + L"': " +
                        Base::ExceptionExtensions::GetMessageText(error));
    }
}

}  // namespace Fenwix::Launcher::Install::SmartUpdateAnalyzer
