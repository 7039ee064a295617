#include "Launcher/Install/PackageInstaller.h"

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/ExceptionExtensions.h"
#include "Launcher/Base/ScopeGuard.h"
#include "Launcher/Base/Seam.h"
#include "Launcher/Base/Text.h"
#include "Launcher/Configuration/LauncherPaths.h"
#include "Launcher/Download/HashVerifier.h"
#include "Launcher/Folders/InstallationTypeDetector.h"
#include "Launcher/Folders/ManifestFile.h"
#include "Launcher/Folders/PackageFolders.h"
#include "Launcher/Folders/PackagePathResolver.h"
#include "Launcher/Folders/PathHelper.h"
#include "Launcher/Install/FileOperations.h"
#include "Launcher/Install/PackageInstallerInternal.h"
#include "Launcher/Install/SmartUpdateAnalyzer.h"
#include "Launcher/Logging/Logger.h"
#include "Launcher/Logging/OperationLog.h"
#include "Launcher/Models/PackageConflictException.h"
#include "Launcher/Payload/RegistryFileManager.h"
#include "Launcher/Processes/FileLockDetector.h"
#include "Launcher/Processes/ProcessHelper.h"
#include "Launcher/Registry/RegistrySettings.h"
#include "Launcher/Shell/StartMenuManager.h"
#include "Launcher/Win32/AccessControl.h"
#include "Launcher/Win32/Clock.h"
#include "Launcher/Win32/Crypto.h"
#include "Launcher/Win32/DirectoryTree.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/Links.h"

namespace Fenwix::Launcher::Install::PackageInstaller {
namespace {

using Base::ExceptionExtensions::CurrentFullMessage;
using Base::ExceptionExtensions::CurrentMessage;
using Base::Text::HasText;
using Base::Text::Quoted;
using Base::Text::TextOf;
using Logging::OperationLog::RecordIssueAndLog;
using Models::DownloadedPackage;
using Models::InstallationType;
using Models::PackageManifest;
namespace Logger = Logging::Logger;
namespace PackageFolders = Folders::PackageFolders;
namespace PathHelper = Folders::PathHelper;
namespace RegistryFileManager = Payload::RegistryFileManager;

// Read and execute, with synchronize, for the built-in Users group, inherited by every sub-folder and
// file.
constexpr wchar_t kUsersSid[] = L"S-1-5-32-545";
constexpr DWORD kReadAndExecute = 0x1200A9;
constexpr DWORD kInheritedBySubfoldersAndFiles = CONTAINER_INHERIT_ACE | OBJECT_INHERIT_ACE;

std::wstring WithTrailingBackslash(const std::wstring& folder) {
    return !folder.empty() && folder.back() == L'\\' ? folder : folder + L'\\';
}

void DeleteTreeWarning(const std::wstring& folder, const wchar_t* what) {
    try {
        Win32::DeleteDirectoryTree(folder);
    } catch (...) {
        Logger::Warning(std::wstring(L"Failed to clean up ") + what + L" '" + folder + L"': " + CurrentMessage());
    }
}

void RequireNoLinkInside(const std::wstring& installDirectory) {
    if (const std::optional<std::wstring> link = Win32::FindLinkInside(installDirectory)) {
        throw Base::SecurityError(L"The path '" + installDirectory + L"' leads through '" + *link +
                                  L"', a link or a place that cannot be checked; nothing is written or deleted "
                                  L"through it");
    }
}

// Where the package goes and what its registration will say, all worked out before anything on disk
// changes, so that a manifest naming a place outside the folder is refused with nothing touched.
struct Target {
    std::wstring Root;
    std::wstring InstallDirectory;
    std::wstring LaunchPath;
};

// The folders the launcher keeps its own files in: its data (logs, payload records) per user and
// shared, its temporary folder, its machine-wide folder and the folder it runs from.
std::vector<std::wstring> LaunchersOwnFolders() {
    namespace Paths = Configuration::LauncherPaths;
    return {Win32::GetDirectoryName(Paths::LogPerUserDirectory()), Win32::GetDirectoryName(Paths::LogSharedDirectory()),
            Paths::TempApplicationDirectory(), Win32::GetDirectoryName(Paths::MachineWideExecutablePath()),
            Win32::GetDirectoryName(Win32::GetExecutablePath())};
}

bool IsOrHolds(const std::wstring& folder, const std::wstring& other) {
    return PathHelper::ArePathsEqual(folder, other) || PathHelper::IsPathUnderDirectory(other, folder);
}

// A package's folder never takes the place of the launcher's own folders, and never lies inside or
// around another package's folder or its own old one: the orphan rule would set those aside, and a
// removal or an old folder's clean-up would delete one with the other.
void RequireFolderOfItsOwn(const std::wstring& installDirectory, const std::wstring& root) {
    for (const std::wstring& own : LaunchersOwnFolders()) {
        if (!own.empty() &&
            (IsOrHolds(installDirectory, own) || PathHelper::IsPathUnderDirectory(installDirectory, own))) {
            throw Base::SecurityError(L"The installation folder '" + installDirectory +
                                      L"' is, holds or lies inside the launcher's own folder '" + own + L"'");
        }
    }
    for (const auto& registered : Launcher::Registry::RegistrySettings::GetInstalledPackages()) {
        const std::wstring other = TextOf(registered.InstallDirectory);
        // Only a folder below the package root can be a package's; anything else a registration says is
        // not taken for one.
        if (!PathHelper::IsPathUnderDirectory(other, root) || PathHelper::ArePathsEqual(installDirectory, other)) {
            continue;
        }
        if (PathHelper::IsPathUnderDirectory(installDirectory, other) ||
            PathHelper::IsPathUnderDirectory(other, installDirectory)) {
            throw Base::SecurityError(L"The installation folder '" + installDirectory +
                                      L"' lies inside or holds the folder '" + other + L"' of " +
                                      Quoted(TextOf(registered.PackageId)));
        }
    }
}

std::optional<Target> ResolveTarget(const PackageManifest& manifest, InstallationType type,
                                    Reports::OperationIssues& issues) {
    const std::wstring root = Folders::PackagePathResolver::GetPackageRoot(type);
    if (root.empty() || Base::Text::IsBlank(manifest.InstallPath)) {
        RecordIssueAndLog(issues, L"invalid-install-path",
                          L"Cannot determine install directory for " + Quoted(TextOf(manifest.PackageId)), std::nullopt,
                          Reports::TelemetryLevel::Error);
        return std::nullopt;
    }
    Target target{root, PathHelper::JoinUnderDirectory(root, *manifest.InstallPath), L""};
    RequireFolderOfItsOwn(target.InstallDirectory, root);
    // The package root may be the user's own folder: nothing is placed, written or deleted through a
    // link on the way to the installation folder or at it.
    Win32::RequireNoLinkBelow(root, target.InstallDirectory);
    target.LaunchPath = ComposeLaunchPath(manifest.Launch, target.InstallDirectory);
    // Composed now only so that an uninstall program outside the folder is refused before any change.
    static_cast<void>(ComposeUninstallCommand(manifest.Uninstall, target.InstallDirectory));
    return target;
}

bool RegistryPayloadIsValid(const DownloadedPackage& downloaded, const std::wstring& installDirectory,
                            const PayloadFiles& payloadFiles) {
    if (payloadFiles.empty()) {
        return true;
    }
    const auto validation =
        RegistryFileManager::ValidateRegistryFiles(payloadFiles, downloaded.TempExtractionDirectory, installDirectory);
    if (validation.IsValid) {
        return true;
    }
    RecordIssueAndLog(*downloaded.Issues, L"registry-validation-failed",
                      L"Registry validation failed for " + Quoted(TextOf(downloaded.Manifest->PackageId)) + L": " +
                          validation.ErrorMessage.value_or(L""),
                      std::nullopt, Reports::TelemetryLevel::Error);
    return false;
}

bool PlaceFiles(const DownloadedPackage& downloaded, const std::wstring& installDirectory,
                const PayloadFiles& payloadFiles, InstallationType type, Win32::HeldFolders& folders,
                std::unique_ptr<Processes::UpdateInProgressEvent>& updateEvent) {
    const std::wstring packageId = TextOf(downloaded.Manifest->PackageId);
    if (!Win32::DirectoryExists(installDirectory)) {
        return InstallNewPackage(downloaded, installDirectory, payloadFiles, type);
    }
    if (IsExistingInstallationSamePackage(installDirectory, packageId)) {
        // As with a cache entry, an installation that holds a link is not written into.
        folders.Create(installDirectory);
        RequireNoLinkInside(installDirectory);
        return InstallPackageUpdate(downloaded, installDirectory, payloadFiles, type, updateEvent);
    }
    Logger::Warning(L"Directory '" + installDirectory + L"' exists but has no valid manifest for " + Quoted(packageId) +
                    L" - treating as orphaned");
    HandleOrphanedPackage(installDirectory, packageId, *downloaded.Issues);
    return InstallNewPackage(downloaded, installDirectory, payloadFiles, type);
}

bool RunInstallation(const DownloadedPackage& downloaded) {
    const PackageManifest& manifest = *downloaded.Manifest;
    Reports::OperationIssues& issues = *downloaded.Issues;
    const InstallationType type = Folders::InstallationTypeDetector::GetCurrentInstallationType();
    const std::optional<Target> target = ResolveTarget(manifest, type, issues);
    if (!target) {
        return false;
    }
    const PayloadFiles payloadFiles = RegistryFileManager::GetApplicableRegistryFiles(manifest, type);
    if (!RegistryPayloadIsValid(downloaded, target->InstallDirectory, payloadFiles)) {
        return false;
    }
    // Held until the installation ends, so that no folder on the way turns into a link meanwhile.
    Win32::HeldFolders folders(target->Root);
    folders.Create(Win32::GetDirectoryName(target->InstallDirectory));
    // Set and released when this call ends, however it ends: after the shortcut and the registration,
    // so that a program woken by it finds the new version, and before an error is logged.
    std::unique_ptr<Processes::UpdateInProgressEvent> updateEvent;
    if (!PlaceFiles(downloaded, target->InstallDirectory, payloadFiles, type, folders, updateEvent)) {
        return false;
    }
    if (!target->LaunchPath.empty() && HasText(manifest.StartMenuName)) {
        Shell::StartMenuManager::CreateOrUpdateShortcut(*manifest.StartMenuName, target->LaunchPath, issues);
    }
    UpdateRegistry(manifest, downloaded.ManifestHash, target->InstallDirectory, target->LaunchPath);
    FENWIX_SEAM_POINT(SmartUpdateAnalyzer::UpdateStepSeam)(SmartUpdateAnalyzer::UpdateStep::Registered, 1);
    return true;
}

}  // namespace

std::wstring VersionText(const DownloadedPackage& downloaded) {
    return Quoted(TextOf(downloaded.Manifest->PackageId)) + L" v" + TextOf(downloaded.Manifest->Version);
}

std::optional<std::wstring> InstalledManifestHash(const std::wstring& installDirectory) {
    const std::wstring manifest = Win32::JoinPath(installDirectory, Models::ManifestFileName);
    return Win32::FileExists(manifest) ? Download::HashVerifier::ComputeFileHash(manifest) : std::nullopt;
}

bool InstallPackage(const DownloadedPackage& downloaded) {
    const std::wstring& extraction = downloaded.TempExtractionDirectory;
    if (!Win32::DirectoryExists(extraction)) {
        RecordIssueAndLog(*downloaded.Issues, L"temp-directory-not-found",
                          L"Temp directory not found: '" + extraction + L"'", std::nullopt,
                          Reports::TelemetryLevel::Warning);
        return false;
    }
    try {
        return RunInstallation(downloaded);
    } catch (...) {
        RecordIssueAndLog(*downloaded.Issues, L"package-installation-failed",
                          L"Failed to install package " + Quoted(TextOf(downloaded.Manifest->PackageId)) + L": " +
                              CurrentFullMessage(),
                          std::nullopt, Reports::TelemetryLevel::Error);
        return false;
    }
}

bool IsExistingInstallationSamePackage(const std::wstring& installDirectory, const std::wstring& packageId) {
    const std::wstring manifestPath = Win32::JoinPath(installDirectory, Models::ManifestFileName);
    if (!Win32::FileExists(manifestPath)) {
        return false;
    }
    std::optional<std::wstring> existingId;
    try {
        const std::optional<PackageManifest> existing = Folders::ManifestFile::Read(manifestPath);
        if (!existing || !existing->PackageId) {
            return false;
        }
        existingId = existing->PackageId;
    } catch (...) {
        Logger::Warning(L"Failed to read existing manifest at '" + manifestPath + L"': " + CurrentMessage());
        return false;
    }
    if (Base::Text::EqualsIgnoreCase(*existingId, packageId)) {
        return true;
    }
    throw Models::PackageConflictException(*existingId, packageId);
}

void HandleOrphanedPackage(const std::wstring& installDirectory, const std::wstring& packageId,
                           Reports::OperationIssues& issues) {
    const std::wstring orphanDirectory = PackageFolders::NewOrphanDirectory(packageId);
    PackageFolders::CreateTemporaryFolder(Win32::GetDirectoryName(orphanDirectory));
    if (!Processes::ProcessHelper::AggressivelyStopDirectoryProcesses(installDirectory)) {
        throw Base::IoError(L"Cannot backup orphaned package: processes still running in '" + installDirectory + L"'");
    }
    Win32::MoveDirectoryOrThrow(installDirectory, orphanDirectory);
    RecordIssueAndLog(
        issues, L"orphaned-package-found",
        L"Orphaned package found and backed up from '" + installDirectory + L"' to '" + orphanDirectory + L"'",
        std::nullopt, Reports::TelemetryLevel::Warning);
}

bool InstallNewPackage(const DownloadedPackage& downloaded, const std::wstring& installDirectory,
                       const PayloadFiles& payloadFiles, InstallationType installationType) {
    const PackageManifest& manifest = *downloaded.Manifest;
    const std::wstring& extraction = downloaded.TempExtractionDirectory;
    Logger::Info(L"Installing new package " + VersionText(downloaded));
    const std::optional<std::wstring> staging = MoveRegistryFilesToTemp(extraction, payloadFiles);
    Base::ScopeGuard putPayloadBack([&] { RestoreRegistryFilesToPackage(staging, extraction, payloadFiles); });
    if (!TryMovePackage(downloaded, installDirectory) && !TryCopyPackage(downloaded, installDirectory)) {
        return false;
    }
    putPayloadBack.Dismiss();
    Base::ScopeGuard removeInstallation([&] {
        CleanupInstallDirectory(installDirectory);
        CleanupRegistryTempDirectory(staging);
    });
    std::vector<std::wstring> errors;
    // A link put into the extraction after its check came along with the move; nothing would be written
    // through it later, so the installation holding one is no installation.
    if (const std::optional<std::wstring> link = Win32::FindLinkInside(installDirectory)) {
        errors.push_back(L"Link in the installation folder: " + *link);
    }
    if (!errors.empty() || !Install::SmartUpdateAnalyzer::VerifyInstallation(installDirectory, manifest, errors)) {
        RecordIssueAndLog(*downloaded.Issues, L"package-verification-failed", VerificationFailedText(manifest, errors),
                          std::nullopt, Reports::TelemetryLevel::Error);
        return false;
    }
    Logger::Info(L"Package integrity verified for " + VersionText(downloaded));
    if (installationType == InstallationType::Virtualized) {
        GrantUsersReadAccess(installDirectory);
    }
    if (!payloadFiles.empty() && staging) {
        if (!RegistryFileManager::ApplyRegistryFiles(manifest, staging, installDirectory, installationType,
                                                     downloaded.Issues.get())) {
            return false;
        }
        CleanupRegistryTempDirectory(staging);
    }
    removeInstallation.Dismiss();
    Logger::Info(L"Installed " + VersionText(downloaded) + L" to '" + installDirectory + L"'");
    return true;
}

std::wstring VerificationFailedText(const PackageManifest& manifest, const std::vector<std::wstring>& errors) {
    std::wstring text = L"Verification failed for " + Quoted(TextOf(manifest.PackageId)) + L": ";
    for (std::size_t i = 0; i < errors.size(); ++i) {
        text += (i > 0 ? L"; " : L"") + errors[i];
    }
    return text;
}

bool TryMovePackage(const DownloadedPackage& downloaded, const std::wstring& installDirectory) {
    const std::wstring& extraction = downloaded.TempExtractionDirectory;
    try {
        Win32::MoveDirectoryOrThrow(extraction, installDirectory);
        Logger::Info(L"Package moved to '" + installDirectory + L"'");
        return true;
    } catch (...) {
        std::wstring text = L"Atomic directory move failed, using file copy fallback: " + CurrentFullMessage();
        if (const std::optional<std::wstring> lockers = Processes::FileLockDetector::GetLockingProcesses(extraction)) {
            text += L" Locked by: " + *lockers + L".";
        }
        RecordIssueAndLog(*downloaded.Issues, L"package-move-failed", text, std::nullopt,
                          Reports::TelemetryLevel::Warning);
        return false;
    }
}

bool TryCopyPackage(const DownloadedPackage& downloaded, const std::wstring& installDirectory) {
    try {
        Install::FileOperations::CopyDirectory(downloaded.TempExtractionDirectory, installDirectory);
        Logger::Info(L"Package copied to '" + installDirectory + L"'");
    } catch (...) {
        RecordIssueAndLog(
            *downloaded.Issues, L"package-copy-file-failed",
            L"Package copy failed for " + Quoted(TextOf(downloaded.Manifest->PackageId)) + L": " + CurrentFullMessage(),
            std::nullopt, Reports::TelemetryLevel::Error);
        CleanupInstallDirectory(installDirectory);
        return false;
    }
    CleanupTempExtractionDirectory(downloaded.TempExtractionDirectory);
    return true;
}

std::optional<std::wstring> MoveRegistryFilesToTemp(const std::wstring& extractionDirectory,
                                                    const PayloadFiles& payloadFiles) {
    if (payloadFiles.empty()) {
        return std::nullopt;
    }
    const std::wstring staging = PackageFolders::StagingDirectoryOf(extractionDirectory);
    PackageFolders::CreateTemporaryFolder(staging);
    for (const Models::PackageFile& file : payloadFiles) {
        const std::wstring source = PathHelper::JoinUnderDirectory(extractionDirectory, TextOf(file.Name));
        const std::wstring target = PathHelper::JoinUnderDirectory(staging, TextOf(file.Name));
        if (!Win32::FileExists(source)) {
            continue;
        }
        if (Win32::FileExists(target)) {
            Logger::Warning(L"Overwriting stale registry file from previous attempt: '" + target + L"'");
        }
        // Payload files may lie in sub-folders of the package; the staging folder keeps that layout.
        PackageFolders::CreateTemporaryFolder(Win32::GetDirectoryName(target));
        Win32::MoveFileOrThrow(source, target, true);
    }
    return staging;
}

void RestoreRegistryFilesToPackage(const std::optional<std::wstring>& stagingDirectory,
                                   const std::wstring& extractionDirectory, const PayloadFiles& payloadFiles) {
    if (!stagingDirectory || !Win32::DirectoryExists(*stagingDirectory)) {
        return;
    }
    try {
        for (const Models::PackageFile& file : payloadFiles) {
            const std::wstring staged = PathHelper::JoinUnderDirectory(*stagingDirectory, TextOf(file.Name));
            const std::wstring original = PathHelper::JoinUnderDirectory(extractionDirectory, TextOf(file.Name));
            if (Win32::FileExists(staged) && !Win32::FileExists(original)) {
                PackageFolders::CreateTemporaryFolder(Win32::GetDirectoryName(original));
                Win32::MoveFileOrThrow(staged, original, false);
            }
        }
        Win32::DeleteDirectoryTree(*stagingDirectory);
    } catch (...) {
        Logger::Warning(L"Failed to restore registry files to extraction directory: " + CurrentMessage());
    }
}

void UpdateRegistry(const PackageManifest& manifest, const std::wstring& manifestHash,
                    const std::wstring& installDirectory, const std::wstring& launchPath) {
    Launcher::Registry::RegistrySettings::RegisterPackage(
        TextOf(manifest.PackageId), TextOf(manifest.Version), installDirectory, manifestHash, launchPath,
        ComposeUninstallCommand(manifest.Uninstall, installDirectory), manifest.StartMenuName, manifest.AutoStart,
        manifest.ShutdownEvent);
}

std::wstring ComposeUninstallCommand(const std::optional<std::wstring>& uninstall,
                                     const std::wstring& installDirectory) {
    if (!HasText(uninstall)) {
        return L"";
    }
    const std::size_t blank = uninstall->find(L' ');
    const std::wstring program = uninstall->substr(0, blank);
    // A text that opens with a blank names no program; the folder alone stands in its place.
    std::wstring command = program.empty() ? WithTrailingBackslash(installDirectory)
                                           : PathHelper::JoinUnderDirectory(installDirectory, program);
    if (blank != std::wstring::npos) {
        command += L" " + uninstall->substr(blank + 1);
    }
    return command;
}

std::wstring ComposeLaunchPath(const std::optional<std::wstring>& launch, const std::wstring& installDirectory) {
    return HasText(launch) ? PathHelper::JoinUnderDirectory(installDirectory, *launch) : L"";
}

Win32::UniqueLocalMemory BuildUsersReadAccessList(const ACL* existing) {
    return Win32::AccessControl::AddAllowEntry(existing, kUsersSid, kReadAndExecute, kInheritedBySubfoldersAndFiles);
}

void GrantUsersReadAccess(const std::wstring& installDirectory) {
    try {
        const Win32::AccessControl::DirectoryAccessList current =
            Win32::AccessControl::ReadDirectoryAccessList(installDirectory);
        const Win32::UniqueLocalMemory updated = BuildUsersReadAccessList(current.dacl);
        Win32::AccessControl::WriteDirectoryAccessList(installDirectory, static_cast<const ACL*>(updated.get()),
                                                       current.isProtected);
        Logger::Info(L"Granted all users read/execute access to '" + installDirectory + L"'");
    } catch (...) {
        Logger::Warning(L"Failed to set permissions on '" + installDirectory + L"': " + CurrentMessage());
    }
}

void CleanupTempExtractionDirectory(const std::wstring& extractionDirectory) {
    if (Win32::DirectoryExists(extractionDirectory)) {
        DeleteTreeWarning(extractionDirectory, L"temp extraction directory");
    }
}

void CleanupRegistryTempDirectory(const std::optional<std::wstring>& stagingDirectory) {
    if (stagingDirectory && Win32::DirectoryExists(*stagingDirectory)) {
        DeleteTreeWarning(*stagingDirectory, L"registry temp directory");
    }
}

void CleanupInstallDirectory(const std::wstring& installDirectory) {
    DeleteTreeWarning(installDirectory, L"install directory");
}

}  // namespace Fenwix::Launcher::Install::PackageInstaller
