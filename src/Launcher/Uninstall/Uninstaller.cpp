#include "Launcher/Uninstall/Uninstaller.h"
#include "Launcher/Folders/PackageFolders.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>
#include <vector>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/ExceptionExtensions.h"
#include "Launcher/Base/Names.h"
#include "Launcher/Base/Text.h"
#include "Launcher/Configuration/LauncherPaths.h"
#include "Launcher/Cycle/PackageUpdater.h"
#include "Launcher/Logging/Logger.h"
#include "Launcher/Logging/OperationLog.h"
#include "Launcher/Payload/RegistryFileManager.h"
#include "Launcher/Processes/DirectoryCleanupHelper.h"
#include "Launcher/Registry/RegistrySettings.h"
#include "Launcher/System/PrivilegeDetector.h"
#include "Launcher/System/SystemInformation.h"
#include "Launcher/Telemetry/TelemetryReporter.h"
#include "Launcher/Win32/Clock.h"
#include "Launcher/Win32/DirectoryTree.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/Mutex.h"
#include "Launcher/Win32/Registry.h"
#include "Launcher/Win32/ShellExecution.h"

namespace Fenwix::Launcher::Uninstall::Uninstaller {
namespace {

namespace Logger = Logging::Logger;
namespace DirectoryCleanupHelper = Processes::DirectoryCleanupHelper;
namespace Settings = Registry::RegistrySettings;
using Base::ExceptionExtensions::CurrentFullMessage;
using Base::Names::LauncherMutexName;
using Base::Names::ProductKey;
using Base::Names::VendorFolder;
using Base::Names::VendorKey;
using Base::Names::VirtualizedUninstallArgument;
using Models::InstalledPackage;
using Reports::OperationIssues;
using Reports::TelemetryLevel;

std::wstring BoolText(bool value) { return value ? L"True" : L"False"; }

// The 64-bit difference is narrowed to the type the report uses, which holds about 24.8 days in
// milliseconds.
std::int32_t ElapsedMilliseconds(std::uint64_t startedAt) {
    return static_cast<std::int32_t>(Win32::MonotonicMilliseconds() - startedAt);
}

void RecordCurrentFailure(OperationIssues& issues, std::wstring_view type, const std::wstring& target) {
    Logging::OperationLog::RecordIssueAndLog(issues, type, L"Cannot delete '" + target + L"': " + CurrentFullMessage(),
                                             std::nullopt, TelemetryLevel::Warning);
}

void LogStartLines(const std::wstring& logFolder) {
    Logger::Info(L"Starting launcher in uninstall mode");
    Logger::Info(L"Launcher version: " + System::SystemInformation::GetLauncherVersion());
    Logger::Info(L"Uninstall log location '" + logFolder + L"'");
    std::wstring commandLine;
    for (const std::wstring& argument : Win32::GetCommandLineArguments()) {
        commandLine += (commandLine.empty() ? L"" : L" ") + argument;
    }
    Logger::Info(L"Command line: " + commandLine);
    Logger::Info(L"VirtualizedMode: " + BoolText(Settings::VirtualizedMode()) + L", IsAdmin: " +
                 BoolText(System::PrivilegeDetector::IsRunningAsAdministrator()));
}

// RestartElevated starts the copy with this argument, so finding it means that elevation has
// already been tried once. The argument has to match exactly, including case.
bool IsElevatedCopy() {
    const auto arguments = Win32::GetCommandLineArguments();
    return std::find(arguments.begin(), arguments.end(), VirtualizedUninstallArgument) != arguments.end();
}

void RestartElevated() {
    // Elevation that still leaves the copy without the rights (a standard user's own credentials at
    // the prompt) would otherwise start copy after copy.
    if (IsElevatedCopy()) {
        // Execute catches this and returns 1, so the chain of restarts ends after one copy.
        throw Base::InvalidOperationError(L"The elevated uninstall still runs without administrator rights");
    }
    const std::wstring executable = Win32::GetExecutablePath();
    Logger::Info(L"Virtualized mode detected, restarting '" + executable + L"' with elevation...");
    Win32::ShellExecution::StartElevated(executable, VirtualizedUninstallArgument);
}

// Releases the launcher mutex at the end of the run, whether or not the wait obtained it.
class MutexRelease {
public:
    explicit MutexRelease(HANDLE mutex) noexcept : mutex_(mutex) {}
    ~MutexRelease() {
        try {
            // A destructor must not let an exception out, as that would end the process. Releasing
            // a mutex this thread does not own, as after a failed wait, therefore ends as a
            // warning.
            Win32::ReleaseMutex(mutex_);
        } catch (...) {
            Logger::Warning(L"Error releasing mutex: " + Base::ExceptionExtensions::CurrentMessage());
        }
    }
    MutexRelease(const MutexRelease&) = delete;
    MutexRelease& operator=(const MutexRelease&) = delete;

private:
    HANDLE mutex_;
};

bool WaitForLauncherMutex(HANDLE mutex) {
    try {
        // Abandoned means that the owning thread ended without releasing the mutex. Windows still
        // gives ownership to the waiter, so the uninstall may continue.
        if (Win32::WaitForMutex(mutex) == Win32::MutexWaitResult::Abandoned) {
            Logger::Warning(L"Launcher terminated abnormally, continuing with uninstall");
        } else {
            Logger::Info(L"Mutex acquired, proceeding with uninstall");
        }
        return true;
    } catch (...) {
        Logger::Error(L"Failed to acquire launcher mutex", std::current_exception());
        return false;
    }
}

int RemoveEverything(OperationIssues& issues, std::uint64_t startedAt) {
    Payload::RegistryFileManager::RecoverInterruptedCommits(&issues);
    RemoveAllPackages(issues);
    DeleteLauncherLogsDirectory(issues);
    DeleteSharedLogsDirectory(issues);
    DeleteLauncherRegistryKey(issues);
    DeleteParentDirectoryIfEmpty(issues);
    DeleteParentRegistryKeyIfEmpty(issues);
    CleanupTempDirectories();
    Logger::Info(L"Uninstall completed in " + std::to_wstring(ElapsedMilliseconds(startedAt)) + L"ms");
    ReportLauncherUninstallTelemetry(issues);
    return issues.Count() > 0 ? 1 : 0;
}

int Run(OperationIssues& issues, std::uint64_t startedAt) {
    // ConfigureUninstallLogging runs while the argument is evaluated, so the log is set up before
    // the first start line is written.
    LogStartLines(Logger::ConfigureUninstallLogging());
    // Decided before the mutex is opened, so this process does not hold the mutex that its
    // elevated copy has to wait for. The 0 returned here says that the copy was started, not that
    // its uninstall succeeded.
    if (Settings::VirtualizedMode() && !System::PrivilegeDetector::IsRunningAsAdministrator()) {
        RestartElevated();
        return 0;
    }
    Win32::UniqueHandle mutex;
    try {
        mutex = Win32::OpenOrCreateMutex(LauncherMutexName);
    } catch (...) {
        Logger::Error(L"Failed to acquire launcher mutex", std::current_exception());
        return 1;
    }
    // Declared after the handle and therefore destroyed before it: the mutex is released while the
    // handle is still open.
    const MutexRelease release(mutex.get());
    Logger::Info(L"Acquiring launcher mutex...");
    if (!WaitForLauncherMutex(mutex.get())) {
        return 1;
    }
    return RemoveEverything(issues, startedAt);
}

void ReportRemoval(const InstalledPackage& package, TelemetryLevel level, const OperationIssues& issues,
                   std::int32_t durationMs) {
    // The installed version is passed as both the target and the source version. A package without
    // a version gives an empty target and an absent source.
    Telemetry::TelemetryReporter::ReportPackageOperation(package.PackageId.value_or(L""), package.Version.value_or(L""),
                                                         package.Version, L"removal", level, issues, durationMs);
}

void RemovePackage(const InstalledPackage& package, OperationIssues& overall) {
    const std::uint64_t startedAt = Win32::MonotonicMilliseconds();
    const std::wstring packageId = package.PackageId.value_or(L"");
    Logger::Info(L"Removing package '" + packageId + L"'");
    OperationIssues issues;
    try {
        const bool removed = Cycle::PackageUpdater::RemovePackage(package, issues);
        const std::int32_t elapsed = ElapsedMilliseconds(startedAt);
        TelemetryLevel level = TelemetryLevel::Info;
        if (!removed) {
            Logger::Warning(L"Failed to remove package '" + packageId + L"'");
            const std::wstring message = L"Package '" + packageId + L"' removal failed";
            overall.Add(L"package-removal-failed", message);
            issues.Add(L"package-removal-failed", message);
            level = TelemetryLevel::Warning;
        } else if (issues.Count() > 0) {
            Logger::Warning(L"Package '" + packageId + L"' removed with issues: " + issues.GetSummary().value_or(L""));
            level = TelemetryLevel::Warning;
        }
        ReportRemoval(package, level, issues, elapsed);
    } catch (...) {
        const std::int32_t elapsed = ElapsedMilliseconds(startedAt);
        Logger::Error(L"Exception removing package '" + packageId + L"'", std::current_exception());
        const std::wstring message = L"Package '" + packageId + L"': " + CurrentFullMessage();
        overall.Add(L"package-removal-exception", message);
        OperationIssues raised;
        raised.Add(L"package-removal-exception", message);
        ReportRemoval(package, TelemetryLevel::Error, raised, elapsed);
    }
}

void DeleteLogsDirectory(const std::wstring& folder, std::wstring_view removedLine, std::wstring_view issueType,
                         OperationIssues& issues) {
    try {
        if (!Win32::DirectoryExists(folder)) {
            return;
        }
        Folders::PackageFolders::RequireNoLinkOnTheWay(folder);
        Win32::DeleteDirectoryTree(folder);
        Logger::Info(std::wstring(removedLine) + L" '" + folder + L"'");
    } catch (...) {
        RecordCurrentFailure(issues, issueType, folder);
    }
}

// Inner folders before the folders that hold them; equal lengths keep the listing order.
std::vector<std::wstring> FoldersLongestFirst(const std::wstring& root) {
    std::vector<std::wstring> folders;
    for (const Win32::TreeEntry& entry : Win32::ListDirectoryTree(root)) {
        if (entry.isDirectory) {
            folders.push_back(entry.path);
        }
    }
    // A nested folder's path is its parent's path plus a separator and a name, so it is always
    // longer and sorting by length is enough. The listing X\a, X\a\b, X\c becomes X\a\b, X\a, X\c.
    std::stable_sort(folders.begin(), folders.end(),
                     [](const std::wstring& left, const std::wstring& right) { return left.size() > right.size(); });
    return folders;
}

bool IsEmptyDirectory(const std::wstring& folder) { return Win32::ListDirectory(folder).empty(); }

std::wstring WithoutEvery(std::wstring text, const std::wstring& part) {
    // The search resumes at the cut, not at the start, so text that only joins up through a
    // removal stays: "aabb" without "ab" gives "ab". The test for an empty part is needed because
    // an empty string is found everywhere and the loop would not end.
    for (std::size_t at = text.find(part); !part.empty() && at != std::wstring::npos; at = text.find(part, at)) {
        text.erase(at, part.size());
    }
    return text;
}

}  // namespace

int Execute() {
    OperationIssues issues;
    const std::uint64_t startedAt = Win32::MonotonicMilliseconds();
    // The last barrier for exceptions. By the time this handler logs, unwinding has already
    // released the mutex. The steps after the failing one are skipped, including the closing
    // report.
    try {
        return Run(issues, startedAt);
    } catch (...) {
        Logger::Error(L"Fatal error during uninstall", std::current_exception());
        return 1;
    }
}

void RemoveAllPackages(OperationIssues& issues) {
    // The list is a copy read before the first removal, so entries that disappear along the way do
    // not disturb the loop.
    const std::vector<InstalledPackage> packages = Settings::GetInstalledPackages();
    Logger::Info(L"Found " + std::to_wstring(packages.size()) + L" packages to remove");
    for (const InstalledPackage& package : packages) {
        RemovePackage(package, issues);
    }
}

void DeleteLauncherLogsDirectory(OperationIssues& issues) {
    DeleteLogsDirectory(Configuration::LauncherPaths::LogPerUserDirectory(), L"Removed Launcher Logs directory",
                        L"launcher-logs-removal-failed", issues);
}

void DeleteSharedLogsDirectory(OperationIssues& issues) {
    if (!Settings::VirtualizedMode()) {
        return;
    }
    DeleteLogsDirectory(Configuration::LauncherPaths::LogSharedDirectory(), L"Removed shared Logs directory",
                        L"shared-logs-removal-failed", issues);
}

void DeleteLauncherRegistryKey(OperationIssues& issues) {
    try {
        // The messages spell the key out as text and do not use ProductKey, so a change to the
        // constant has to be repeated there.
        Win32::Registry::DeleteTree(HKEY_CURRENT_USER, ProductKey);
        Logger::Info(L"Removed Launcher registry key 'HKCU\\SOFTWARE\\Fenwix\\Launcher'");
    } catch (...) {
        RecordCurrentFailure(issues, L"launcher-registry-removal-failed", L"HKCU\\SOFTWARE\\Fenwix\\Launcher");
    }
}

void DeleteParentDirectoryIfEmpty(OperationIssues& issues) {
    const std::wstring localAppData = Win32::GetKnownFolderPath(FOLDERID_LocalAppData);
    const std::wstring parent = Win32::JoinPath(localAppData, VendorFolder);
    if (localAppData.empty() || !Win32::DirectoryExists(parent)) {
        return;
    }
    try {
        Folders::PackageFolders::RequireNoLinkOnTheWay(parent);
    } catch (...) {
        RecordCurrentFailure(issues, L"parent-directory-removal-failed", parent);
        return;
    }
    for (const std::wstring& folder : FoldersLongestFirst(parent)) {
        try {
            if (IsEmptyDirectory(folder)) {
                Win32::DeleteEmptyDirectory(folder);
                Logger::Info(L"Removed empty subdirectory '" + WithoutEvery(folder, parent) + L"'");
            }
        } catch (...) {
            // A folder that stays keeps the parent, which the check below reports.
        }
    }
    if (!IsEmptyDirectory(parent)) {
        Logger::Info(L"Parent directory not empty, preserving '" + parent + L"'");
        return;
    }
    try {
        Win32::DeleteEmptyDirectory(parent);
        Logger::Info(L"Removed empty parent directory '" + parent + L"'");
    } catch (...) {
        RecordCurrentFailure(issues, L"parent-directory-removal-failed", parent);
    }
}

void DeleteParentRegistryKeyIfEmpty(OperationIssues& issues) {
    try {
        Win32::UniqueRegistryKey key = Win32::Registry::OpenKey(HKEY_CURRENT_USER, VendorKey);
        // No handle means that there is no key to remove, and the function ends without an issue.
        if (!key) {
            return;
        }
        const std::size_t subKeys = Win32::Registry::EnumerateSubKeys(key.get()).size();
        if (subKeys > 0) {
            Logger::Info(L"Parent registry key not empty, preserving 'HKCU\\SOFTWARE\\Fenwix' (found " +
                         std::to_wstring(subKeys) + L" subkeys)");
            return;
        }
        // Windows marks a key for deletion and drops it only when its last handle is closed, so
        // this handle is given up before the delete.
        key.reset();
        Win32::Registry::DeleteTree(HKEY_CURRENT_USER, VendorKey);
        Logger::Info(L"Removed empty parent registry key 'HKCU\\SOFTWARE\\Fenwix'");
    } catch (...) {
        RecordCurrentFailure(issues, L"parent-registry-removal-failed", L"HKCU\\SOFTWARE\\Fenwix");
    }
}

void CleanupTempDirectories() {
    const std::wstring root = Win32::JoinPath(Win32::GetTempDirectory(), VendorFolder);
    if (!Win32::DirectoryExists(root)) {
        return;
    }
    try {
        // A link in the temporary folder would lead the clean-up to another folder's files.
        Folders::PackageFolders::RequireNoLinkOnTheWay(root);
        const std::wstring executable = Win32::GetExecutablePath();
        const std::wstring logFileName = Logger::GetCurrentLogFileName();
        for (const Win32::TreeEntry& entry : Win32::ListDirectoryTree(root)) {
            if (!entry.isDirectory && !Base::Text::EqualsIgnoreCase(entry.path, executable) &&
                !Base::Text::EqualsIgnoreCase(Win32::GetFileName(entry.path), logFileName)) {
                TryDeleteFile(entry.path);
            }
        }
        for (const std::wstring& folder : FoldersLongestFirst(root)) {
            TryDeleteEmptyDirectory(folder);
        }
    } catch (...) {
        // Temporary files are left for the next clean-up of the temporary folder.
    }
}

// Takes the issues as const: a report that cannot be sent changes neither the collection nor the
// exit code. Without the handler, an exception here would reach Execute and turn a finished
// uninstall into a fatal error.
void ReportLauncherUninstallTelemetry(const OperationIssues& issues) {
    try {
        Telemetry::TelemetryReporter::SendTelemetry(L"launcher-uninstall",
                                                    issues.Count() > 0 ? TelemetryLevel::Warning : TelemetryLevel::Info,
                                                    issues, std::nullopt);
    } catch (...) {
        Logger::Warning(L"Failed to report launcher uninstall telemetry: " +
                        Base::ExceptionExtensions::CurrentMessage());
    }
}

void TryDeleteFile(const std::wstring& path) {
    try {
        Win32::DeleteFileIfPresent(path);
    } catch (...) {
    }
}

// A failed listing is ignored just like a failed deletion, so the folder simply stays.
void TryDeleteEmptyDirectory(const std::wstring& path) {
    try {
        if (IsEmptyDirectory(path)) {
            Win32::DeleteEmptyDirectory(path);
        }
    } catch (...) {
    }
}

}  // namespace Fenwix::Launcher::Uninstall::Uninstaller
