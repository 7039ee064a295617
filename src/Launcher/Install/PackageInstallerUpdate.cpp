#include "Launcher/Install/PackageInstaller.h"

#include "Launcher/Base/ScopeGuard.h"
#include "Launcher/Base/Seam.h"
#include "Launcher/Base/Text.h"
#include "Launcher/Folders/PackageFolders.h"
#include "Launcher/Install/PackageInstallerInternal.h"
#include "Launcher/Install/SmartUpdateAnalyzer.h"
#include "Launcher/Logging/Logger.h"
#include "Launcher/Logging/OperationLog.h"
#include "Launcher/Payload/RegistryFileManager.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/Links.h"

namespace Fenwix::Launcher::Install::PackageInstaller {
namespace {

using Models::DownloadedPackage;
using Models::FileUpdatePlan;
using Models::InstallationType;
namespace Analyzer = Install::SmartUpdateAnalyzer;
namespace Logger = Logging::Logger;

std::wstring JoinedPaths(const std::vector<FileUpdatePlan>& plans) {
    std::wstring paths;
    for (std::size_t i = 0; i < plans.size(); ++i) {
        paths += (i > 0 ? L", " : L"") + plans[i].RelativePath;
    }
    return paths;
}

// The steps after the backup; false (after the rollback) when one of them fails.
bool ReplaceFiles(const DownloadedPackage& downloaded, const std::wstring& installDirectory,
                  const PayloadFiles& payloadFiles, InstallationType type, const BackupOfUpdate& backup,
                  const Models::UpdateAnalysisResult& analysis) {
    const Models::PackageManifest& manifest = *downloaded.Manifest;
    const std::wstring& extraction = downloaded.TempExtractionDirectory;
    Reports::OperationIssues& issues = *downloaded.Issues;
    const std::vector<FileUpdatePlan> filesToUpdate = analysis.FilesToUpdate();
    std::optional<std::wstring> staging;
    Base::ScopeGuard rollBack([&] { RollbackFailedUpdate(backup, installDirectory, filesToUpdate, staging, issues); });
    staging = MoveRegistryFilesToTemp(extraction, payloadFiles);
    if (!Analyzer::InstallNewFiles(extraction, installDirectory, filesToUpdate, &issues) ||
        !Analyzer::CopyPackageManifest(extraction, installDirectory, &issues)) {
        return false;
    }
    std::vector<std::wstring> errors;
    if (!Analyzer::VerifyInstallation(installDirectory, manifest, errors)) {
        Logging::OperationLog::RecordIssueAndLog(issues, L"package-verification-failed",
                                                 VerificationFailedText(manifest, errors), std::nullopt,
                                                 Reports::TelemetryLevel::Error);
        return false;
    }
    if (!Payload::RegistryFileManager::ApplyRegistryFiles(manifest, staging, installDirectory, type, &issues)) {
        return false;
    }
    FENWIX_SEAM_POINT(Analyzer::UpdateStepSeam)(Analyzer::UpdateStep::PayloadApplied, 1);
    rollBack.Dismiss();
    CleanupRegistryTempDirectory(staging);
    if (type == InstallationType::Virtualized) {
        GrantUsersReadAccess(installDirectory);
    }
    Analyzer::CleanupBackupDirectory(backup.Directory);
    CleanupTempExtractionDirectory(extraction);
    Logger::Info(L"Updated " + Base::Text::Quoted(manifest.PackageId.value_or(L"")) + L" to v" +
                 manifest.Version.value_or(L"") + L" (" + std::to_wstring(filesToUpdate.size()) + L" files updated, " +
                 std::to_wstring(analysis.FilesToSkip().size()) + L" unchanged)");
    return true;
}

}  // namespace

bool InstallPackageUpdate(const DownloadedPackage& downloaded, const std::wstring& installDirectory,
                          const PayloadFiles& payloadFiles, InstallationType installationType,
                          std::unique_ptr<Processes::UpdateInProgressEvent>& updateEvent) {
    const Models::PackageManifest& manifest = *downloaded.Manifest;
    const std::wstring packageId = manifest.PackageId.value_or(L"");
    updateEvent = Processes::UpdateInProgressEvent::Create(manifest.PackageId, installationType);
    const Models::UpdateAnalysisResult analysis = Analyzer::AnalyzeUpdate(installDirectory, manifest);
    const std::vector<FileUpdatePlan> blocked = analysis.BlockedFiles();
    if (!blocked.empty()) {
        Logger::Warning(L"Cannot update " + Base::Text::Quoted(packageId) + L": " + std::to_wstring(blocked.size()) +
                        L" locked file(s) need updating: " + JoinedPaths(blocked));
        downloaded.Issues->Add(L"package-update-blocked", analysis.GetBlockedReason());
        return false;
    }
    // The hash of the manifest the backup is to hold, taken from the installation before the backup:
    // the rollback accepts the backup's copy only with it.
    const BackupOfUpdate backup{Folders::PackageFolders::NewBackupDirectory(packageId),
                                InstalledManifestHash(installDirectory)};
    // Held, with the folders above it, until the update and any rollback end: nobody turns it into a
    // link meanwhile.
    Win32::HeldFolders backupFolders(Folders::PackageFolders::TemporaryRootDirectory());
    backupFolders.Create(backup.Directory);
    if (!Analyzer::BackupFilesForUpdate(installDirectory, analysis.FilesToUpdate(), backup.Directory,
                                        downloaded.Issues.get())) {
        Analyzer::CleanupBackupDirectory(backup.Directory);
        return false;
    }
    return ReplaceFiles(downloaded, installDirectory, payloadFiles, installationType, backup, analysis);
}

void RollbackFailedUpdate(const BackupOfUpdate& backup, const std::wstring& installDirectory,
                          const std::vector<FileUpdatePlan>& filesToUpdate,
                          const std::optional<std::wstring>& stagingDirectory, Reports::OperationIssues& issues) {
    if (Analyzer::RestoreFromBackup(backup.Directory, installDirectory, filesToUpdate, backup.ManifestHash, &issues)) {
        Analyzer::CleanupBackupDirectory(backup.Directory);
    } else {
        Logger::Warning(L"Preserving backup directory '" + backup.Directory +
                        L"' because rollback restoration was incomplete");
    }
    CleanupRegistryTempDirectory(stagingDirectory);
}

}  // namespace Fenwix::Launcher::Install::PackageInstaller
