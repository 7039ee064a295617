#include "Launcher/Launch/PackageLauncher.h"

#include <exception>
#include <optional>
#include <vector>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/ExceptionExtensions.h"
#include "Launcher/Base/Text.h"
#include "Launcher/Folders/InstallationTypeDetector.h"
#include "Launcher/Logging/Logger.h"
#include "Launcher/Processes/ProcessHelper.h"
#include "Launcher/Registry/RegistrySettings.h"
#include "Launcher/System/PrivilegeDetector.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/Processes.h"
#include "Launcher/Win32/ShellExecution.h"
#include "Launcher/Win32/Synchronization.h"

namespace Fenwix::Launcher::Launch::PackageLauncher {
namespace {

namespace Logger = Logging::Logger;
namespace ProcessHelper = Processes::ProcessHelper;
namespace Settings = Registry::RegistrySettings;
using Base::ExceptionExtensions::CurrentMessage;
using Base::Text::Quoted;
using Models::InstalledPackage;
using Models::LaunchStatistics;

constexpr std::int32_t kShutdownEventWait = 10000;

void Record(Reports::OperationIssues* issues, std::wstring_view type, std::wstring_view message) {
    if (issues != nullptr) {
        issues->Add(type, message);
    }
}

// The process list a pass checks against: taken when first needed and again after each program the
// pass started, so a pass over many packages lists the processes once rather than once per package.
class PassProcesses {
public:
    const std::vector<Win32::ProcessEntry>& Current() {
        if (!entries_) {
            entries_ = Win32::ListProcesses();
        }
        return *entries_;
    }
    void Forget() { entries_.reset(); }

private:
    std::optional<std::vector<Win32::ProcessEntry>> entries_;
};

// A start the system refuses for want of rights is an access-denied error, with the system's own error
// inside it.
Win32::UniqueHandle StartThroughTheShell(const std::wstring& launch) {
    try {
        return Win32::ShellExecution::StartWithDefaultVerb(launch, Win32::GetDirectoryName(launch));
    } catch (const Base::WindowsError& error) {
        if (error.ErrorCode() != ERROR_ACCESS_DENIED) {
            throw;
        }
        std::throw_with_nested(Base::AccessDeniedError(L"Access to start '" + launch + L"' is denied"));
    }
}

// Starts the program through the shell in its own folder; false when the system returned no process.
bool StartProgram(const std::wstring& packageId, const std::wstring& launch) {
    Win32::UniqueHandle started = StartThroughTheShell(launch);
    if (!started) {
        Logger::Error(L"Failed to launch package " + Quoted(packageId) + L": Process failed to start");
        return false;
    }
    const Win32::Process process(std::move(started));
    Logger::Info(L"Started " + Quoted(process.Name()) + L" (PID: " + std::to_wstring(process.Id()) + L")");
    return true;
}

void CountMissingProgram(const std::wstring& packageId, std::wstring_view message, LaunchStatistics& statistics) {
    Logger::Error(message);
    ++statistics.CorruptedCount;
    Settings::UnregisterPackage(packageId);
}

// Rules 3 to 9 of a pass: everything that may raise.
void LaunchProgram(const std::wstring& packageId, const std::wstring& launch, LaunchStatistics& statistics,
                   bool startup, PassProcesses& processes) {
    if (!Win32::FileExists(launch)) {
        CountMissingProgram(packageId, L"Package " + Quoted(packageId) + L" files missing, triggering re-download",
                            statistics);
        return;
    }
    if (ProcessHelper::IsProcessRunningForCurrentUser(launch, processes.Current())) {
        ++statistics.AlreadyRunningCount;
        return;
    }
    Logger::Info((startup ? L"Starting package: " : L"Restarting stopped package: ") + Quoted(packageId) + L" from " +
                 Quoted(launch));
    if (!Win32::FileExists(launch)) {
        CountMissingProgram(
            packageId, L"Launch file not found for package " + Quoted(packageId) + L": " + Quoted(launch), statistics);
        return;
    }
    processes.Forget();
    if (StartProgram(packageId, launch)) {
        ++statistics.StartedCount;
    } else {
        ++statistics.FailedCount;
    }
}

bool StartRegisteredProgram(const std::wstring& packageId, const std::wstring& launch) {
    if (!Win32::FileExists(launch)) {
        Logger::Error(L"Launch file not found for package " + Quoted(packageId) + L": " + launch);
        Settings::UnregisterPackage(packageId);
        return false;
    }
    if (!Win32::FileExists(launch)) {
        Logger::Error(L"Failed to launch package " + Quoted(packageId) +
                      L": The system cannot find the file specified");
        return false;
    }
    if (ProcessHelper::IsProcessRunningForCurrentUser(launch)) {
        return true;
    }
    Logger::Info(L"Starting package: " + Quoted(packageId) + L" from " + Quoted(launch));
    return StartProgram(packageId, launch);
}

std::wstring JoinDescriptions(const std::vector<std::wstring>& descriptions) {
    std::wstring joined;
    for (const auto& description : descriptions) {
        joined += (joined.empty() ? L"" : L", ") + description;
    }
    return joined;
}

void LaunchPackageOfPass(const InstalledPackage& package, LaunchStatistics& statistics, bool startup,
                         PassProcesses& processes) {
    const std::wstring packageId = package.PackageId.value_or(L"");
    if (Base::Text::IsBlank(package.Launch)) {
        ++statistics.SkippedCount;
        return;
    }
    if (!package.AutoStart) {
        if (startup) {
            Logger::Info(L"Package " + Quoted(packageId) + L" has AutoStart disabled, skipping automatic launch");
        }
        ++statistics.SkippedCount;
        return;
    }
    try {
        LaunchProgram(packageId, *package.Launch, statistics, startup, processes);
    } catch (const Base::AccessDeniedError& error) {
        Logger::Error(L"Failed to launch package " + Quoted(packageId) + L": Access denied: " + error.Message());
        ++statistics.FailedCount;
    } catch (const Base::InvalidOperationError& error) {
        Logger::Error(L"Failed to launch package " + Quoted(packageId) + L": Invalid operation: " + error.Message());
        ++statistics.FailedCount;
    } catch (...) {
        Logger::Error(L"Unexpected error launching package " + Quoted(packageId), std::current_exception());
        ++statistics.FailedCount;
    }
}

}  // namespace

LaunchStatistics EnsurePackagesRunning(bool startup) {
    LaunchStatistics statistics;
    std::vector<InstalledPackage> packages;
    try {
        packages = Settings::GetInstalledPackages();
        if (startup) {
            Logger::Info(L"Found " + std::to_wstring(packages.size()) + L" installed packages");
        }
        PassProcesses processes;
        for (const auto& package : packages) {
            LaunchPackageOfPass(package, statistics, startup, processes);
        }
    } catch (...) {
        Logger::Error(L"Failed to launch packages", std::current_exception());
        statistics.FailedCount = static_cast<std::int32_t>(packages.size());
    }
    return statistics;
}

void LaunchPackage(const InstalledPackage& package, LaunchStatistics& statistics, bool startup) {
    PassProcesses processes;
    LaunchPackageOfPass(package, statistics, startup, processes);
}

bool StartPackage(const std::wstring& packageId) {
    const std::optional<InstalledPackage> found = Settings::FindInstalledPackage(packageId);
    if (!found) {
        Logger::Warning(L"Package " + Quoted(packageId) + L" not found in registry");
        return false;
    }
    if (Base::Text::IsBlank(found->Launch)) {
        return false;
    }
    try {
        return StartRegisteredProgram(packageId, *found->Launch);
    } catch (...) {
        Logger::Error(L"Failed to launch package " + Quoted(packageId) + L": " + CurrentMessage());
        return false;
    }
}

void StopPackage(const InstalledPackage* package, Reports::OperationIssues* issues) {
    // A blank folder would stand for the current drive's root: nothing of a package is there.
    if (package == nullptr || Base::Text::IsBlank(package->InstallDirectory)) {
        return;
    }
    const std::wstring packageId = package->PackageId.value_or(L"");
    const std::wstring& directory = *package->InstallDirectory;
    Logger::Info(L"Stopping package " + Quoted(packageId));
    const bool virtualized =
        Folders::InstallationTypeDetector::GetCurrentInstallationType() == Models::InstallationType::Virtualized;
    const bool asAdministrator = System::PrivilegeDetector::IsRunningAsAdministrator();
    if (virtualized && asAdministrator) {
        (void)ProcessHelper::StopAllProcessesAcrossUsers(directory, packageId);
        return;
    }
    if (TrySignalShutdownEvent(*package, issues)) {
        return;
    }
    std::vector<std::wstring> failed;
    if (ProcessHelper::StopProcessesForCurrentUser(directory, failed)) {
        return;
    }
    const std::wstring message = L"Could not stop " + std::to_wstring(failed.size()) + L" process(es) for " +
                                 Quoted(packageId) + L": " + JoinDescriptions(failed);
    Logger::Warning(message);
    Record(issues, L"process-stop-timed-out", message);
}

bool TrySignalShutdownEvent(const InstalledPackage& package, Reports::OperationIssues* issues) {
    if (!package.ShutdownEvent.has_value() || package.ShutdownEvent->empty()) {
        return false;
    }
    const std::wstring& name = *package.ShutdownEvent;
    const std::wstring packageId = package.PackageId.value_or(L"");
    try {
        std::optional<Win32::UniqueHandle> event = Win32::OpenEventForSetting(name);
        if (!event) {
            const std::wstring message = L"Shutdown event " + Quoted(name) + L" not found for " + Quoted(packageId) +
                                         L" (package may not be running)";
            Logger::Info(message);
            Record(issues, L"shutdown-event-not-found", message);
            return false;
        }
        Win32::SetEventOrThrow(event->get());
        Logger::Info(L"Signaled shutdown event " + Quoted(name) + L" for " + Quoted(packageId));
        event->reset();
        if (ProcessHelper::WaitForDirectoryProcessesExit(package.InstallDirectory.value_or(L""), kShutdownEventWait)) {
            Logger::Info(L"Package " + Quoted(packageId) + L" exited after shutdown event signal");
            return true;
        }
        const std::wstring message = L"Package " + Quoted(packageId) +
                                     L" did not exit within 10s after shutdown event signal, falling back to "
                                     L"process-level shutdown";
        Logger::Warning(message);
        Record(issues, L"shutdown-event-timed-out", message);
        return false;
    } catch (...) {
        const std::wstring message =
            L"Failed to signal shutdown event for " + Quoted(packageId) + L": " + CurrentMessage();
        Logger::Warning(message);
        Record(issues, L"shutdown-event-failed", message);
        return false;
    }
}

}  // namespace Fenwix::Launcher::Launch::PackageLauncher
