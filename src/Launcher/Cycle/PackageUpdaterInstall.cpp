#include "Launcher/Cycle/PackageUpdater.h"
#include "Launcher/Folders/PackageFolders.h"

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/ExceptionExtensions.h"
#include "Launcher/Base/Text.h"
#include "Launcher/Cycle/PackageUpdaterInternal.h"
#include "Launcher/Folders/PathHelper.h"
#include "Launcher/Install/PackageInstaller.h"
#include "Launcher/Launch/PackageLauncher.h"
#include "Launcher/Logging/Logger.h"
#include "Launcher/Processes/DirectoryCleanupHelper.h"
#include "Launcher/Processes/ProcessHelper.h"
#include "Launcher/Telemetry/TelemetryReporter.h"
#include "Launcher/Win32/Clock.h"
#include "Launcher/Win32/DirectoryTree.h"
#include "Launcher/Win32/FileSystem.h"

namespace Fenwix::Launcher::Cycle::PackageUpdater {
namespace {

constexpr int OldFolderCleanupTries = 3;
constexpr std::uint32_t OldFolderRetryPauseMilliseconds = 5000;

// A failed or blocked update that left the installed version in place: its program, stopped for the
// update, runs again rather than staying stopped until the next cycle. Only when the folder is that
// version as registered: not over files of the new version that a failed registration left, nor
// over a rollback that could not put every file back.
void RestartInstalledVersion(const InstalledPackage& installed) {
    const std::wstring packageId = TextOf(installed.PackageId);
    const std::optional<InstalledPackage> registered = RegistrySettings::FindInstalledPackage(packageId);
    if (!registered || !SameText(registered->Version, installed.Version) ||
        !SameText(registered->ManifestHash, installed.ManifestHash) || !InstallationMatchesRegistration(*registered)) {
        Logger::Warning(L"Not starting the installed version of " + Quoted(packageId) +
                        L" again: the installation is not v" + TextOf(installed.Version) + L" as registered");
        return;
    }
    Logger::Info(L"Starting the installed version of " + Quoted(packageId) + L" again after the failed update");
    if (!Launch::PackageLauncher::StartPackage(packageId)) {
        Logger::Warning(L"Cannot start the installed version of " + Quoted(packageId) + L" again");
    }
}

// The old registration named the old folder: it goes only when it is the package's.
bool IsPackageDirectory(const std::wstring& directory, const std::wstring& packageId, OperationIssues& issues,
                        const std::wstring& context) {
    try {
        Folders::PackageFolders::RequirePackageDirectory(directory, packageId);
        return true;
    } catch (...) {
        RecordDirectoryCleanupFailure(issues, context, L"old installation directory", directory, CurrentMessage());
        return false;
    }
}

bool RunInstallationSteps(const DownloadedPackage& downloaded, const std::optional<InstalledPackage>& installed,
                          bool restartAfterInstall) {
    OperationIssues& issues = *downloaded.Issues;
    const std::wstring text = PackageText(downloaded.PackageId, downloaded.Version);
    bool wasRunning = false;
    if (installed.has_value() && HasText(installed->Launch)) {
        wasRunning = restartAfterInstall && IsProgramRunning(*installed->Launch);
        Launch::PackageLauncher::StopPackage(&*installed, &issues);
    }
    if (!Install::PackageInstaller::InstallPackage(downloaded)) {
        issues.Add(L"package-installation-failed", L"Package installation failed");
        Logger::Error(L"Failed to install " + text);
        if (wasRunning) {
            RestartInstalledVersion(*installed);
        }
        return false;
    }
    bool restarted = true;
    if (restartAfterInstall && HasText(downloaded.Manifest->Launch)) {
        restarted = Launch::PackageLauncher::StartPackage(downloaded.PackageId);
        if (!restarted) {
            RecordIssueAndLog(issues, L"package-restart-failed", L"Cannot restart package after update", text,
                              TelemetryLevel::Warning);
        }
    }
    if (restarted && installed.has_value()) {
        const std::optional<InstalledPackage> fresh = RegistrySettings::FindInstalledPackage(downloaded.PackageId);
        const std::optional<std::wstring> newDirectory =
            fresh.has_value() ? fresh->InstallDirectory : std::optional<std::wstring>();
        const std::optional<std::wstring>& oldDirectory = installed->InstallDirectory;
        if (oldDirectory.has_value() && Win32::DirectoryExists(*oldDirectory) &&
            !Folders::PathHelper::ArePathsEqual(*oldDirectory, newDirectory) &&
            IsPackageDirectory(*oldDirectory, downloaded.PackageId, issues, text)) {
            CleanupOldPackageDirectory(*oldDirectory, downloaded.PackageId);
        }
    }
    Processes::DirectoryCleanupHelper::DeleteDirectory(downloaded.TempExtractionDirectory);
    return true;
}

}  // namespace

bool IsProgramRunning(const std::wstring& program) {
    try {
        return Processes::ProcessHelper::IsProcessRunningForCurrentUser(program);
    } catch (...) {
        Logger::Warning(L"Cannot tell whether '" + program + L"' runs: " + CurrentMessage());
        return false;
    }
}

bool InstallPackage(const DownloadedPackage& downloaded, const std::optional<InstalledPackage>& installed,
                    bool restartAfterInstall) {
    const std::uint64_t startedAt = Win32::MonotonicMilliseconds();
    bool installedNow = false;
    try {
        installedNow = RunInstallationSteps(downloaded, installed, restartAfterInstall);
    } catch (...) {
        const std::wstring message =
            L"Failed to install package " + Quoted(downloaded.PackageId) + L": " + CurrentFullMessage();
        Logger::Error(message);
        downloaded.Issues->Add(L"package-installation-failed", message);
    }
    const std::optional<std::wstring> fromVersion =
        installed.has_value() ? installed->Version : std::optional<std::wstring>();
    Telemetry::TelemetryReporter::ReportPackageOperation(
        downloaded.PackageId, downloaded.Version, fromVersion, installed.has_value() ? L"update" : L"install",
        OperationLevel(installedNow, *downloaded.Issues), *downloaded.Issues, ElapsedMilliseconds(startedAt));
    return installedNow;
}

void CleanupOldPackageDirectory(const std::wstring& oldDirectory, const std::wstring& packageId) {
    if (!Win32::DirectoryExists(oldDirectory)) {
        return;
    }
    for (int attempt = 1;; ++attempt) {
        const std::wstring retrying = L"Package cleanup attempt " + std::to_wstring(attempt) + L"/3 failed ";
        try {
            Win32::DeleteDirectoryTree(oldDirectory);
            Logger::Info(L"Removed old version of " + Quoted(packageId) + L" from '" + oldDirectory + L"'");
            return;
        } catch (const Base::AccessDeniedError& error) {
            if (attempt >= OldFolderCleanupTries) {
                Logger::Warning(L"Failed to cleanup old package directory '" + oldDirectory + L"': " + error.Message());
                return;
            }
            Logger::Info(retrying + L"(process may still be stopping), retrying in 5 seconds");
        } catch (const Base::IoError& error) {
            const std::wstring message = error.Message();
            const bool locked = message.find(L"being used by another process") != std::wstring::npos ||
                                message.find(L"Access is denied") != std::wstring::npos;
            if (!locked || attempt >= OldFolderCleanupTries) {
                Logger::Warning(L"Failed to cleanup old package directory '" + oldDirectory + L"': " + message);
                return;
            }
            Logger::Info(retrying + L"(files locked), retrying in 5 seconds");
        } catch (...) {
            Logger::Warning(L"Failed to cleanup old package directory '" + oldDirectory + L"': " + CurrentMessage());
            return;
        }
        Win32::Sleep(OldFolderRetryPauseMilliseconds);
    }
}

}  // namespace Fenwix::Launcher::Cycle::PackageUpdater
