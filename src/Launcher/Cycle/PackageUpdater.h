#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Launcher/Base/Text.h"
#include "Launcher/Download/DownloadCache.h"
#include "Launcher/Folders/PackageFolders.h"
#include "Launcher/Logging/OperationLog.h"
#include "Launcher/Models/DownloadedPackage.h"
#include "Launcher/Models/InstalledPackage.h"
#include "Launcher/Models/PackageDownloadInfo.h"
#include "Launcher/Models/PackageManifest.h"
#include "Launcher/Models/PackageVersionInfo.h"
#include "Launcher/Models/RequiredPackage.h"
#include "Launcher/Reports/OperationIssues.h"
#include "Launcher/Reports/TelemetryLevel.h"
#include "Launcher/Win32/Handles.h"

namespace Fenwix::Launcher::Cycle::PackageUpdater {

// --- The update cycle ---

// What a cycle does beyond bringing the packages to their required versions: start each program it
// installed or updated again, and check every file of an up-to-date package by its hash (reinstalling a
// package whose files changed).
struct CycleOptions {
    bool RestartAfterInstall = false;
    bool VerifyIntegrity = false;
};

// One update cycle: asks the service for the required packages, unregisters broken registrations,
// removes what is no longer required, downloads everything to install or update, installs it and
// prints the summary. Never throws; a failure of the cycle as a whole is reported as "update-check".
void CheckAndApplyUpdates(const CycleOptions& options);

// Issue type and message of a registration that failed verification, by package id (ignoring case).
using VerificationIssues = std::map<std::wstring, std::pair<std::wstring, std::wstring>, Base::Text::LessIgnoreCase>;

struct VerificationResult {
    std::vector<Models::InstalledPackage> ValidPackages;
    VerificationIssues Issues;
};
// Unregisters every registration whose folder, manifest or program is missing (the folder stays).
[[nodiscard]] VerificationResult VerifyInstalledPackages(const std::vector<Models::InstalledPackage>& packages);
// True when every package-content file of the installed manifest still has its hash; never throws.
[[nodiscard]] bool VerifyPackageIntegrity(const Models::InstalledPackage& installed);

// What finishing an interrupted update of a registered package did: the issues it recorded (the
// interruption first), and whether the registered version is in place again; when it is not, the
// required version is to be installed again.
struct InterruptedUpdateRepair {
    std::shared_ptr<Reports::OperationIssues> Issues;
    bool Restored = false;
    std::int32_t DurationMilliseconds = 0;
};
// An update ended in the middle leaves the installation other than its registration says: a manifest
// whose hash is not the registered one, or files of another version beside a leftover backup. Such an
// installation is put back from a leftover backup that holds the registered version (each file checked
// by the registered manifest's hashes) when its settings are still that version's. None when nothing
// was interrupted (a leftover backup of an update that changed nothing is deleted). Never throws for a
// file it cannot read; errors of the registry or the file system reach the caller.
[[nodiscard]] std::optional<InterruptedUpdateRepair> FinishInterruptedUpdate(const Models::InstalledPackage& installed,
                                                                             bool restartAfterInstall);

// Deletes the backups earlier updates of the package left in its temporary folder (as links, where a
// link stands); for a package whose installation was verified since. Failures are logged only.
void DiscardLeftoverBackups(const std::wstring& packageId);

// Stops, unshortcuts, uninstalls, unregisters, reverts and deletes one package, then reports the
// removal; true when the removal ran to its end (issues may still have been recorded).
bool RemovePackage(const Models::InstalledPackage& package, Reports::OperationIssues& issues);
// Stops the old version, installs the downloaded one, restarts it and cleans up, then reports the
// operation; true on success. Never throws.
bool InstallPackage(const Models::DownloadedPackage& downloaded,
                    const std::optional<Models::InstalledPackage>& installed, bool restartAfterInstall);
// Deletes an old installation folder, with up to three tries while it is locked; never throws.
void CleanupOldPackageDirectory(const std::wstring& oldDirectory, const std::wstring& packageId);

// Appends the issue and logs "<context>: <message>" at the level's log level.
using Logging::OperationLog::RecordIssueAndLog;

// The temporary packages folder, root of the download cache; taken once per process.
using Folders::PackageFolders::TempPackageDirectory;

// --- One cycle at a time ---

// Held while an update cycle uses the temporary packages folder: the lock file beside that folder, open
// with no sharing, so that a cycle of another process on the same folder (update mode beside normal
// mode, or two update-mode runs) waits or gives way. Windows closes it when the process ends.
class CycleLock {
public:
    explicit CycleLock(Win32::UniqueHandle file) : file_(std::move(file)) {}

private:
    Win32::UniqueHandle file_;
};

// "<temporary packages folder>.lock".
using Folders::PackageFolders::CycleLockPath;
// Takes the lock, waiting up to waitMilliseconds (through the clock seam) while another process holds
// it; none when it is still held then. Any other failure (a link in the lock's way, a folder that
// cannot be created) raises.
[[nodiscard]] std::optional<CycleLock> AcquireCycleLock(std::uint32_t waitMilliseconds);

// --- Downloads and the download cache ---

// The download stage (Download/DownloadCache), under the names the cycle has always used.
using Download::DownloadCache::CopyExistingFilesForSlimUpdate;
using Download::DownloadCache::DownloadAndVerifyPackage;
using Download::DownloadCache::LoadAndVerifyManifest;
using Download::DownloadCache::TryDownloadAndVerifyPackage;

}  // namespace Fenwix::Launcher::Cycle::PackageUpdater
