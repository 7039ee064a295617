#include "Launcher/Cycle/PackageUpdater.h"
#include "Launcher/Folders/PackageFolders.h"

#include "Launcher/Base/ExceptionExtensions.h"
#include "Launcher/Base/Text.h"
#include "Launcher/Cycle/PackageUpdaterInternal.h"
#include "Launcher/Folders/InstallationTypeDetector.h"
#include "Launcher/Launch/PackageLauncher.h"
#include "Launcher/Logging/Logger.h"
#include "Launcher/Payload/RegistryFileManager.h"
#include "Launcher/Processes/DirectoryCleanupHelper.h"
#include "Launcher/Registry/RegistrySettings.h"
#include "Launcher/Shell/StartMenuManager.h"
#include "Launcher/Telemetry/TelemetryReporter.h"
#include "Launcher/Win32/ChildProcess.h"
#include "Launcher/Win32/Clock.h"
#include "Launcher/Win32/FileSystem.h"

namespace Fenwix::Launcher::Cycle::PackageUpdater {
namespace {

void RunUninstallCommand(const InstalledPackage& package, OperationIssues& issues) {
    const std::wstring command = TextOf(package.Uninstall);
    try {
        Logger::Info(L"Executing uninstall: '" + command + L"'");
        const UninstallCommand split = SplitUninstallCommand(command, package.InstallDirectory);
        Win32::RunWithoutWindowAndWait(split.Program, split.Arguments);
    } catch (...) {
        const std::wstring message = CurrentMessage();
        RecordIssueAndLog(issues, L"uninstall-command-failed", L"Package uninstall command failed",
                          Quoted(TextOf(package.PackageId)), TelemetryLevel::Warning);
        Logger::Warning(L"Failed to execute uninstall command: " + message);
    }
}

void UnregisterAndForgetKey(const std::wstring& packageId) {
    RegistrySettings::UnregisterPackage(packageId);
    if (RegistrySettings::GetInstalledPackages().empty()) {
        RegistrySettings::DeletePackagesRegistryKey();
    }
}

// The registration names the folder, and registrations live where their user can write: the folder
// goes only when it is the package's.
void DeleteInstallationDirectory(const InstalledPackage& package, OperationIssues& issues) {
    const std::wstring directory = TextOf(package.InstallDirectory);
    const std::wstring packageId = TextOf(package.PackageId);
    try {
        if (Win32::DirectoryExists(directory)) {
            Folders::PackageFolders::RequirePackageDirectory(directory, packageId);
        }
        Processes::DirectoryCleanupHelper::DeleteDirectory(directory);
        Logger::Info(L"Removed installation directory: '" + directory + L"'");
    } catch (...) {
        RecordDirectoryCleanupFailure(issues, Quoted(packageId), L"installation directory", directory,
                                      CurrentMessage());
    }
}

void RunRemovalSteps(const InstalledPackage& package, OperationIssues& issues) {
    const std::wstring packageId = TextOf(package.PackageId);
    Logger::Info(L"Package " + Quoted(packageId) + L" no longer required, uninstalling...");
    if (HasText(package.Launch)) {
        Launch::PackageLauncher::StopPackage(&package, &issues);
    }
    if (HasText(package.StartMenuName)) {
        Shell::StartMenuManager::RemoveShortcut(*package.StartMenuName, &issues);
    }
    if (!IsBlank(package.Uninstall)) {
        RunUninstallCommand(package, issues);
    }
    UnregisterAndForgetKey(packageId);
    if (HasText(package.Version)) {
        Payload::RegistryFileManager::RevertRegistryFiles(
            packageId, *package.Version, Folders::InstallationTypeDetector::GetCurrentInstallationType(), &issues);
    }
    if (HasText(package.InstallDirectory)) {
        DeleteInstallationDirectory(package, issues);
    }
    Logger::Info(L"Package " + Quoted(packageId) + L" uninstalled");
}

}  // namespace

bool RemovePackage(const InstalledPackage& package, OperationIssues& issues) {
    const std::uint64_t startedAt = Win32::MonotonicMilliseconds();
    const std::wstring packageId = TextOf(package.PackageId);
    bool removed = false;
    try {
        RunRemovalSteps(package, issues);
        removed = true;
    } catch (...) {
        const std::wstring message = L"Failed to uninstall package " + Quoted(packageId) + L": " + CurrentFullMessage();
        Logger::Error(message);
        issues.Add(L"package-uninstallation-failed", message);
    }
    Telemetry::TelemetryReporter::ReportPackageOperation(packageId, package.Version, package.Version, L"removal",
                                                         OperationLevel(removed, issues), issues,
                                                         ElapsedMilliseconds(startedAt));
    return removed;
}

void RecordDirectoryCleanupFailure(OperationIssues& issues, const std::wstring& context, std::wstring_view folderKind,
                                   const std::wstring& directory, const std::wstring& reason) {
    RecordIssueAndLog(issues, L"directory-cleanup-failed", L"Cannot delete package directory", context,
                      TelemetryLevel::Warning);
    Logger::Error(L"Failed to remove " + std::wstring(folderKind) + L" '" + directory + L"': " + reason);
}

UninstallCommand SplitUninstallCommand(const std::wstring& command,
                                       const std::optional<std::wstring>& installDirectory) {
    const std::wstring prefix = TextOf(installDirectory);
    const std::size_t searchFrom = command.starts_with(prefix) ? prefix.size() : 0;
    const std::size_t blank = command.find(L' ', searchFrom);
    if (blank == std::wstring::npos) {
        return {command, L""};
    }
    return {command.substr(0, blank), command.substr(blank + 1)};
}

}  // namespace Fenwix::Launcher::Cycle::PackageUpdater
