#include "Launcher/Cycle/PackageUpdater.h"
#include "Launcher/Folders/PackageFolders.h"

#include <algorithm>

#include "Launcher/Base/Text.h"
#include "Launcher/Cycle/PackageUpdaterInternal.h"
#include "Launcher/Download/HashVerifier.h"
#include "Launcher/Folders/InstallationTypeDetector.h"
#include "Launcher/Folders/ManifestFile.h"
#include "Launcher/Install/SmartUpdateAnalyzer.h"
#include "Launcher/Launch/PackageLauncher.h"
#include "Launcher/Logging/Logger.h"
#include "Launcher/Payload/RegistryFileManager.h"
#include "Launcher/Win32/Clock.h"
#include "Launcher/Win32/DirectoryTree.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/Links.h"

namespace Fenwix::Launcher::Cycle::PackageUpdater {
namespace {

namespace Analyzer = Install::SmartUpdateAnalyzer;
namespace RegistryFileManager = Payload::RegistryFileManager;

// The backups an update of the package left in its temporary folder, newest first: an update ended
// in the middle leaves its own, a rollback that could not put every file back too. One that is, lies
// behind or holds a link is not taken.
std::vector<std::wstring> LeftoverBackups(const std::wstring& packageId) {
    const std::wstring folder = Win32::JoinPath(TempPackageDirectory(), packageId);
    if (!Win32::DirectoryExists(folder)) {
        return {};
    }
    std::vector<Win32::FileEntry> entries = Win32::ListDirectory(folder, L"backup-*");
    std::sort(entries.begin(), entries.end(), [](const Win32::FileEntry& a, const Win32::FileEntry& b) {
        return ::CompareFileTime(&a.lastWriteTimeUtc, &b.lastWriteTimeUtc) > 0;
    });
    std::vector<std::wstring> backups;
    for (const Win32::FileEntry& entry : entries) {
        const std::wstring backup = Win32::JoinPath(folder, entry.name);
        if (entry.isDirectory && !Win32::FindLinkBelow(TemporaryRootDirectory(), backup) &&
            !Win32::FindLinkInside(backup)) {
            backups.push_back(backup);
        }
    }
    return backups;
}

std::wstring ManifestPathIn(const std::wstring& folder) { return Win32::JoinPath(folder, ManifestFileName); }

// The installation's manifest is the one its registration names by hash; a registration without a
// hash cannot tell, and counts as matching.
bool ManifestMatchesRegistration(const InstalledPackage& installed) {
    if (!HasText(installed.ManifestHash)) {
        return true;
    }
    const std::wstring manifest = ManifestPathIn(TextOf(installed.InstallDirectory));
    return Win32::FileExists(manifest) && Download::HashVerifier::VerifyFileHash(manifest, *installed.ManifestHash);
}

// The registered version's manifest as the backup holds it: the file the registration names by hash,
// for the registered package and version. None for a backup of anything else.
std::optional<PackageManifest> RegisteredManifestIn(const std::wstring& backup, const InstalledPackage& installed) {
    const std::wstring manifestPath = ManifestPathIn(backup);
    if (!HasText(installed.ManifestHash) || !Win32::FileExists(manifestPath) ||
        !Download::HashVerifier::VerifyFileHash(manifestPath, *installed.ManifestHash)) {
        return std::nullopt;
    }
    std::optional<PackageManifest> manifest = Folders::ManifestFile::Read(manifestPath);
    if (!manifest || !SameText(manifest->PackageId, installed.PackageId) ||
        !SameText(manifest->Version, installed.Version) || !manifest->Files) {
        return std::nullopt;
    }
    return manifest;
}

// The settings applied are the registered version's own: its payload records, and no other version's.
// Restoring files cannot bring settings back, so an update ended during its payload needs the version
// installed again.
bool PayloadMatchesRegistration(const InstalledPackage& installed, const PackageManifest& manifest) {
    const Models::InstallationType type = Folders::InstallationTypeDetector::GetCurrentInstallationType();
    const std::wstring packageId = TextOf(installed.PackageId);
    const bool hasPayload = !RegistryFileManager::GetApplicableRegistryFiles(manifest, type).empty();
    const std::wstring records = Win32::JoinPath(Folders::PackageFolders::PayloadRecordRoot(type), packageId);
    bool registeredFound = false;
    for (const Win32::FileEntry& version :
         Win32::DirectoryExists(records) ? Win32::ListDirectory(records) : std::vector<Win32::FileEntry>{}) {
        const std::wstring folder = Folders::PackageFolders::PayloadRecordDirectory(packageId, version.name, type);
        if (!version.isDirectory || !Win32::DirectoryExists(folder) || Win32::ListFilesBelow(folder).empty()) {
            continue;
        }
        if (!SameText(version.name, installed.Version)) {
            return false;
        }
        registeredFound = true;
    }
    return registeredFound == hasPayload;
}

// Every content file of the registered manifest, to be put back unless it has its hash already.
std::vector<Models::FileUpdatePlan> PlansToRestore(const PackageManifest& manifest) {
    std::vector<Models::FileUpdatePlan> plans;
    for (const auto& file : *manifest.Files) {
        if (file && file->Name && file->Location != Models::FileLocation::Registry) {
            const std::wstring hash = TextOf(file->Hash);
            plans.push_back({*file->Name, hash, hash, false, Models::FileUpdateAction::Update});
        }
    }
    return plans;
}

void DiscardBackups(const std::vector<std::wstring>& backups) {
    for (const std::wstring& backup : backups) {
        Analyzer::CleanupBackupDirectory(backup);
    }
}

// Puts the registered version back from one of the leftover backups, each copy checked against the
// registered manifest; true once the installation verifies as the registered version.
bool RestoreFromLeftoverBackup(const InstalledPackage& installed, const std::vector<std::wstring>& backups,
                               bool restartAfterInstall, OperationIssues& issues) {
    for (const std::wstring& backup : backups) {
        const std::optional<PackageManifest> manifest = RegisteredManifestIn(backup, installed);
        if (!manifest) {
            continue;
        }
        if (!PayloadMatchesRegistration(installed, *manifest)) {
            Logger::Warning(L"Package " + PackageText(TextOf(installed.PackageId), TextOf(installed.Version)) +
                            L" has settings of another version applied: it is installed again");
            return false;
        }
        const bool wasRunning = HasText(installed.Launch) && restartAfterInstall && IsProgramRunning(*installed.Launch);
        if (HasText(installed.Launch)) {
            Launch::PackageLauncher::StopPackage(&installed, &issues);
        }
        if (Analyzer::RestoreFromBackup(backup, TextOf(installed.InstallDirectory), PlansToRestore(*manifest),
                                        installed.ManifestHash, &issues) &&
            InstallationMatchesRegistration(installed)) {
            Logger::Info(L"Restored " + PackageText(TextOf(installed.PackageId), TextOf(installed.Version)) +
                         L" from '" + backup + L"', the backup of its interrupted update");
            DiscardBackups(backups);
            if (wasRunning && !Launch::PackageLauncher::StartPackage(TextOf(installed.PackageId))) {
                Logger::Warning(L"Cannot start " + Quoted(TextOf(installed.PackageId)) + L" again");
            }
            return true;
        }
    }
    return false;
}

}  // namespace

void DiscardLeftoverBackups(const std::wstring& packageId) { DiscardBackups(LeftoverBackups(packageId)); }

bool InstallationMatchesRegistration(const InstalledPackage& installed) {
    return ManifestMatchesRegistration(installed) && VerifyPackageIntegrity(installed);
}

std::optional<InterruptedUpdateRepair> FinishInterruptedUpdate(const InstalledPackage& installed,
                                                               bool restartAfterInstall) {
    const std::uint64_t startedAt = Win32::MonotonicMilliseconds();
    const std::vector<std::wstring> backups = LeftoverBackups(TextOf(installed.PackageId));
    const bool manifestMatches = ManifestMatchesRegistration(installed);
    if (manifestMatches && backups.empty()) {
        return std::nullopt;
    }
    if (manifestMatches && VerifyPackageIntegrity(installed)) {
        // The update ended before it changed anything; its backup is all that is left of it.
        DiscardBackups(backups);
        return std::nullopt;
    }
    InterruptedUpdateRepair repair{std::make_shared<OperationIssues>(), false, 0};
    RecordIssueAndLog(*repair.Issues, L"package-update-interrupted",
                      L"An update was interrupted: the installation is not the registered version",
                      PackageText(TextOf(installed.PackageId), TextOf(installed.Version)), TelemetryLevel::Warning);
    repair.Restored = RestoreFromLeftoverBackup(installed, backups, restartAfterInstall, *repair.Issues);
    repair.DurationMilliseconds = ElapsedMilliseconds(startedAt);
    return repair;
}

}  // namespace Fenwix::Launcher::Cycle::PackageUpdater
