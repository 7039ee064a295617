#include "Launcher/Packages/Helpers/SmartUpdateAnalyzer.h"

#include <windows.h>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/ExceptionExtensions.h"
#include "Launcher/Base/Text.h"
#include "Launcher/Logging/Logger.h"
#include "Launcher/Packages/Helpers/HashVerifier.h"
#include "Launcher/Packages/Helpers/PathHelper.h"
#include "Launcher/Win32/DirectoryTree.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"

namespace Fenwix::Launcher::Packages::Helpers::SmartUpdateAnalyzer {
namespace {

namespace Logger = Logging::Logger;
using Models::FileUpdateAction;
using Models::FileUpdatePlan;
using Models::PackageFile;
using Models::PackageManifest;

constexpr wchar_t kManifestFileName[] = L"package-manifest.json";
constexpr wchar_t kRestoreFailed[] = L"package-restore-from-backup-failed";

using Testing::UpdateStep;

// The one hook that StepDone reads and SetStepHook replaces, returned by reference so that both
// reach the same object. No lock guards it, so it must not be replaced while an update runs on
// another thread.
std::function<void(UpdateStep, std::size_t)>& StepHook() {
    static std::function<void(UpdateStep, std::size_t)> hook;
    return hook;
}

// The callers raise their counter before the call, so the hook sees 1 after the first file.
void StepDone(UpdateStep step, std::size_t done) {
    if (const auto& hook = StepHook()) {
        hook(step, done);
    }
}

std::wstring FullText(const std::exception& error) { return Base::ExceptionExtensions::GetFullMessage(error, 10); }

void RecordError(Telemetry::OperationIssues* issues, std::wstring_view type, const std::wstring& text) {
    Logger::Error(text);
    if (issues != nullptr) {
        issues->Add(type, text);
    }
}

void RecordWarning(Telemetry::OperationIssues* issues, std::wstring_view type, const std::wstring& text) {
    Logger::Warning(text);
    if (issues != nullptr) {
        issues->Add(type, text);
    }
}

// The package-content entries; payload entries belong to the registry payload.
std::vector<const PackageFile*> ContentFiles(const PackageManifest& manifest) {
    if (!manifest.Files) {
        throw Base::ArgumentError(L"The package manifest has no file list");
    }
    // The pointers lead into the manifest's own list; nothing is copied, so the manifest must
    // outlive the result and stay unchanged meanwhile.
    std::vector<const PackageFile*> files;
    for (const std::optional<PackageFile>& file : *manifest.Files) {
        // Refusing nameless entries here is what lets the other functions dereference the name of
        // a listed file without a test of their own.
        if (!file || !file->Name) {
            throw Base::ArgumentError(L"The package manifest lists a file without a name");
        }
        if (file->Location != Models::FileLocation::Registry) {
            files.push_back(&*file);
        }
    }
    return files;
}

// A hash that could not be computed equals nothing, so an unreadable file never passes for an
// up-to-date one. Letter case does not count: "AB12" equals "ab12".
bool HashesEqual(const std::optional<std::wstring>& actual, std::wstring_view expected) {
    return actual && Base::Text::EqualsIgnoreCase(*actual, expected);
}

// No value stands for both a missing file and one whose hash could not be computed; callers treat
// the two alike, as different content.
std::optional<std::wstring> HashIfExists(const std::wstring& path) {
    return Win32::FileExists(path) ? HashVerifier::ComputeFileHash(path) : std::nullopt;
}

void CopyCreatingFolders(const std::wstring& source, const std::wstring& target, bool replaceExisting) {
    Win32::CreateDirectories(Win32::GetDirectoryName(target));
    Win32::CopyFileOrThrow(source, target, replaceExisting);
}

// A move the system refuses (a backup file another program holds open, say) becomes a copy; the backup
// file then stays.
void MoveOrCopyReplacing(const std::wstring& source, const std::wstring& target) {
    // A successful move uses up the backup file, so a second restore finds none under that name.
    // When the copy fails too, its exception goes to the caller, which records it.
    try {
        Win32::MoveFileOrThrow(source, target, true);
    } catch (const Base::WindowsError&) {
        Win32::CopyFileOrThrow(source, target, true);
    }
}

std::optional<std::wstring> VerificationError(const std::wstring& installDirectory, const PackageFile& file) {
    const std::wstring& name = *file.Name;
    std::wstring path;
    try {
        path = PathHelper::JoinUnderDirectory(installDirectory, name);
    } catch (const Base::SecurityError&) {
        return L"File outside the installation folder: " + name;
    }
    if (!Win32::FileExists(path)) {
        return L"Missing file: " + name;
    }
    const std::optional<std::wstring> hash = HashVerifier::ComputeFileHash(path);
    const std::wstring expected = file.Hash.value_or(L"");
    if (HashesEqual(hash, expected)) {
        return std::nullopt;
    }
    return L"Hash mismatch: " + name + L" (expected: " + expected + L", actual: " + hash.value_or(L"null") + L")";
}

// Nothing means there was no work to do: RestoreFromBackup counts it neither as restored nor as
// failed.
enum class RestoreOutcome { Restored, Failed, Nothing };

// Records the issue and hands back Failed, so that a catch block can report and return in one
// statement.
RestoreOutcome FailRestore(Telemetry::OperationIssues* issues, const std::wstring& text) {
    RecordError(issues, kRestoreFailed, text);
    return RestoreOutcome::Failed;
}

// A file that already has its old content (the copy never reached it) is left as it is.
RestoreOutcome RestoreFile(const std::wstring& backup, const std::wstring& target, const FileUpdatePlan& plan,
                           Telemetry::OperationIssues* issues) {
    try {
        if (Win32::FileExists(target)) {
            // The plan's hash dates from the analysis. Where the plan has none, as for a file that
            // appeared only after the analysis, the backup itself tells what the old content was.
            const std::optional<std::wstring> expected =
                plan.CurrentHash ? plan.CurrentHash : HashVerifier::ComputeFileHash(backup);
            // Without a known old hash the comparison is skipped and the backup is put back
            // regardless. On a match the backup file stays where it is, and the outcome still
            // counts as restored.
            if (expected && HashesEqual(HashVerifier::ComputeFileHash(target), *expected)) {
                return RestoreOutcome::Restored;
            }
        }
        Win32::CreateDirectories(Win32::GetDirectoryName(target));
        MoveOrCopyReplacing(backup, target);
        return RestoreOutcome::Restored;
    } catch (const std::exception& error) {
        return FailRestore(issues, L"Failed to restore '" + plan.RelativePath + L"': " + FullText(error));
    }
}

RestoreOutcome RemoveCreatedFile(const std::wstring& target, const FileUpdatePlan& plan,
                                 Telemetry::OperationIssues* issues) {
    try {
        // The installation may have stopped before it reached this file, in which case there is
        // nothing to undo.
        if (!Win32::FileExists(target)) {
            return RestoreOutcome::Nothing;
        }
        Win32::DeleteFileOrThrow(target);
        return RestoreOutcome::Restored;
    } catch (const std::exception& error) {
        return FailRestore(issues, L"Failed to remove newly created file '" + plan.RelativePath +
                                       L"' during rollback: " + FullText(error));
    }
}

// Decides by what the backup holds first and by the planned action second. Both paths are built
// inside the try, so a name that leads out of a folder fails this plan alone and the loop in
// RestoreFromBackup goes on.
RestoreOutcome RestorePlan(const std::wstring& backupDirectory, const std::wstring& installDirectory,
                           const FileUpdatePlan& plan, Telemetry::OperationIssues* issues) {
    std::wstring backup;
    std::wstring target;
    try {
        backup = PathHelper::JoinUnderDirectory(backupDirectory, plan.RelativePath);
        target = PathHelper::JoinUnderDirectory(installDirectory, plan.RelativePath);
    } catch (const std::exception& error) {
        return FailRestore(issues, L"Failed to restore '" + plan.RelativePath + L"': " + FullText(error));
    }
    // Must come before the test for Create: a file planned as Create may have turned up between
    // analysis and backup. It then has a backup and is put back, not deleted.
    if (Win32::FileExists(backup)) {
        return RestoreFile(backup, target, plan, issues);
    }
    // Without a backup, the file was not there when the backup was made, so whatever stands there
    // now came later and is removed.
    if (plan.Action == FileUpdateAction::Create) {
        return RemoveCreatedFile(target, plan, issues);
    }
    return RestoreOutcome::Nothing;
}

// The manifest does not count as a restored file.
bool RestoreManifest(const std::wstring& backupDirectory, const std::wstring& installDirectory,
                     Telemetry::OperationIssues* issues) {
    const std::wstring backup = Win32::JoinPath(backupDirectory, kManifestFileName);
    // No backup of the manifest counts as success, not as a failed restore.
    if (!Win32::FileExists(backup)) {
        return true;
    }
    try {
        const std::wstring target = Win32::JoinPath(installDirectory, kManifestFileName);
        const std::optional<std::wstring> backupHash = HashVerifier::ComputeFileHash(backup);
        // A missing or unreadable manifest in the installation has no hash and so differs from the
        // backup, which is then put back. A backup that cannot be hashed is put back as well.
        if (!backupHash || !HashesEqual(HashIfExists(target), *backupHash)) {
            MoveOrCopyReplacing(backup, target);
        }
        return true;
    } catch (const std::exception& error) {
        FailRestore(issues, L"Failed to restore 'package-manifest.json': " + FullText(error));
        return false;
    }
}

}  // namespace

Models::UpdateAnalysisResult AnalyzeUpdate(const std::wstring& installDirectory, const PackageManifest& manifest) {
    Models::UpdateAnalysisResult result;
    for (const PackageFile* file : ContentFiles(manifest)) {
        const std::wstring path = PathHelper::JoinUnderDirectory(installDirectory, *file->Name);
        const bool exists = Win32::FileExists(path);
        const bool locked = exists && IsFileLocked(path);
        std::optional<std::wstring> currentHash = exists ? HashVerifier::ComputeFileHash(path) : std::nullopt;
        const std::wstring targetHash = file->Hash.value_or(L"");
        const FileUpdateAction action = DetermineFileAction(currentHash, targetHash, locked, exists);
        result.FilePlans.push_back({*file->Name, std::move(currentHash), targetHash, locked, action});
    }
    return result;
}

// The order of the tests matters. A locked file with the current hash "AB12" and the target "ab12"
// is Skip, as nothing has to be written; with the target "cd34" it is Blocked. An existing file
// without a computed hash can never be Skip.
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
    // The existence test comes first because opening a missing file fails as well and would make
    // it look locked. The answer holds only for this moment; another program can open the file
    // right after.
    return Win32::FileExists(path) && Win32::TryOpenExclusively(path) != ERROR_SUCCESS;
}

bool IsFileLockException(const std::exception& error) {
    // An exception of another type gives a null pointer here and therefore false.
    const auto* windowsError = dynamic_cast<const Base::WindowsError*>(&error);
    return windowsError != nullptr &&
           (windowsError->ErrorCode() == ERROR_SHARING_VIOLATION || windowsError->ErrorCode() == ERROR_LOCK_VIOLATION);
}

bool BackupFilesForUpdate(const std::wstring& installDirectory, const std::vector<FileUpdatePlan>& filesToUpdate,
                          const std::wstring& backupDirectory, Telemetry::OperationIssues* issues) {
    try {
        std::size_t done = 0;
        for (const FileUpdatePlan& plan : filesToUpdate) {
            const std::wstring source = PathHelper::JoinUnderDirectory(installDirectory, plan.RelativePath);
            if (Win32::FileExists(source)) {
                CopyCreatingFolders(source, PathHelper::JoinUnderDirectory(backupDirectory, plan.RelativePath), false);
                StepDone(UpdateStep::FileBackedUp, ++done);
            }
        }
        const std::wstring manifest = Win32::JoinPath(installDirectory, kManifestFileName);
        if (Win32::FileExists(manifest)) {
            Win32::CopyFileOrThrow(manifest, Win32::JoinPath(backupDirectory, kManifestFileName), true);
        }
        return true;
    } catch (const std::exception& error) {
        RecordError(issues, L"package-update-backup-failed", L"Backup failed: " + FullText(error));
        return false;
    }
}

bool InstallNewFiles(const std::wstring& extractionDirectory, const std::wstring& installDirectory,
                     const std::vector<FileUpdatePlan>& filesToUpdate, Telemetry::OperationIssues* issues) {
    try {
        std::size_t done = 0;
        // The action of a plan is not looked at: every listed file is copied, so plans that are to
        // be skipped must be left out by the caller. Files copied before a failure stay in place
        // until RestoreFromBackup undoes them.
        for (const FileUpdatePlan& plan : filesToUpdate) {
            CopyCreatingFolders(PathHelper::JoinUnderDirectory(extractionDirectory, plan.RelativePath),
                                PathHelper::JoinUnderDirectory(installDirectory, plan.RelativePath), true);
            StepDone(UpdateStep::FileInstalled, ++done);
        }
        return true;
    } catch (const std::exception& error) {
        // A file can become locked after the analysis found it free. Only the wording differs in
        // that case; the issue type stays the same.
        const wchar_t* prefix =
            IsFileLockException(error) ? L"File became locked during update: " : L"Installation failed: ";
        RecordError(issues, L"package-update-install-failed", prefix + FullText(error));
        return false;
    }
}

bool CopyPackageManifest(const std::wstring& extractionDirectory, const std::wstring& installDirectory,
                         Telemetry::OperationIssues* issues) {
    const std::wstring source = Win32::JoinPath(extractionDirectory, kManifestFileName);
    // A missing source is recorded as a warning, a failed copy as an error; both give false.
    if (!Win32::FileExists(source)) {
        RecordWarning(issues, L"package-copy-manifest-failed", L"Package manifest not found at '" + source + L"'");
        return false;
    }
    try {
        // No folder is created here, so the installation folder must already exist.
        Win32::CopyFileOrThrow(source, Win32::JoinPath(installDirectory, kManifestFileName), true);
        StepDone(UpdateStep::ManifestCopied, 1);
        return true;
    } catch (const std::exception& error) {
        RecordError(issues, L"package-copy-manifest-failed", L"Failed to copy package manifest: " + FullText(error));
        return false;
    }
}

bool VerifyInstallation(const std::wstring& installDirectory, const PackageManifest& manifest,
                        std::vector<std::wstring>& errors) {
    errors.clear();
    for (const PackageFile* file : ContentFiles(manifest)) {
        if (std::optional<std::wstring> error = VerificationError(installDirectory, *file)) {
            errors.push_back(std::move(*error));
        }
    }
    return errors.empty();
}

bool RestoreFromBackup(const std::wstring& backupDirectory, const std::wstring& installDirectory,
                       const std::vector<FileUpdatePlan>& filesToUpdate, Telemetry::OperationIssues* issues) {
    // With three plans, one put back, one failed and one with nothing to do, and a manifest that
    // fails as well, the log reads "1 restored, 2 failed" and the result is false.
    int restored = 0;
    int failed = 0;
    for (const FileUpdatePlan& plan : filesToUpdate) {
        const RestoreOutcome outcome = RestorePlan(backupDirectory, installDirectory, plan, issues);
        restored += outcome == RestoreOutcome::Restored ? 1 : 0;
        failed += outcome == RestoreOutcome::Failed ? 1 : 0;
    }
    // Restored even when files failed before it. Its success adds nothing to the restored count,
    // but its failure makes the whole restore fail.
    if (!RestoreManifest(backupDirectory, installDirectory, issues)) {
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
        // A folder that cannot be deleted leaves only a warning; the caller gets no sign of it.
        Logger::Warning(L"Failed to clean up backup directory '" + *backupDirectory + L"': " +
                        Base::ExceptionExtensions::GetMessageText(error));
    }
}

namespace Testing {

void SetStepHook(std::function<void(UpdateStep step, std::size_t done)> hook) { StepHook() = std::move(hook); }

}  // namespace Testing

}  // namespace Fenwix::Launcher::Packages::Helpers::SmartUpdateAnalyzer
