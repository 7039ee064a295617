#include "Launcher/Orchestration/Coordinator.h"

#include <windows.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>

#include "Launcher/Base/ExceptionExtensions.h"
#include "Launcher/Base/Names.h"
#include "Launcher/Configuration/LauncherPaths.h"
#include "Launcher/Cycle/PackageUpdater.h"
#include "Launcher/Folders/InstallationTypeDetector.h"
#include "Launcher/Launch/PackageLauncher.h"
#include "Launcher/Logging/Logger.h"
#include "Launcher/Registry/RegistrySettings.h"
#include "Launcher/System/PrivilegeDetector.h"
#include "Launcher/System/SystemInformation.h"
#include "Launcher/Telemetry/TelemetryReporter.h"
#include "Launcher/Win32/Clock.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/Handles.h"
#include "Launcher/Win32/Mutex.h"
#include "Launcher/Win32/Synchronization.h"

namespace Fenwix::Launcher::Orchestration::Coordinator {
namespace {

namespace Logger = Logging::Logger;
namespace Settings = Registry::RegistrySettings;

constexpr std::int64_t kTicksPerMinute = 600000000LL;
constexpr DWORD kTickPeriodMilliseconds = 60000;

struct CoordinatorState {
    std::mutex executionLock;
    bool isExecuting = false;
    std::atomic<std::int64_t> lastExecutionTime{0};
    // Ticks read and replace the snapshot as a whole.
    std::shared_ptr<const RegistrySnapshot> lastSnapshot = std::make_shared<RegistrySnapshot>();
    Win32::UniqueHandle singleInstanceMutex;
    Win32::UniqueThreadpoolTimer refreshTimer;
};

CoordinatorState& State() {
    // Never deleted, so a tick still running while the process exits does not meet destroyed
    // state.
    static CoordinatorState* state = new CoordinatorState();  // lives until the process ends
    return *state;
}

std::int64_t Now() { return Win32::UtcNowTicks(); }

std::shared_ptr<const RegistrySnapshot> LoadSnapshot() { return std::atomic_load(&State().lastSnapshot); }

void StoreSnapshot(const RegistrySnapshot& snapshot) {
    std::atomic_store(&State().lastSnapshot, std::make_shared<const RegistrySnapshot>(snapshot));
}

std::wstring BoolText(bool value) { return value ? L"True" : L"False"; }

// A missing value prints as an empty one, although the comparison that leads here tells the two
// apart.
std::wstring QuotedChange(const wchar_t* name, const std::optional<std::wstring>& older,
                          const std::optional<std::wstring>& newer) {
    return std::wstring(name) + L": '" + older.value_or(L"") + L"' -> '" + newer.value_or(L"") + L"'";
}

using CycleLock = std::optional<Cycle::PackageUpdater::CycleLock>;

// An update cycle of another process on the same temporary packages folder (update mode) makes this
// update (or repair, which is an update too) give way; a lock that cannot be taken at all does too,
// saying why. Starting the packages never waits for it.
CycleLock TryLockCycle(std::wstring_view skipped) {
    const std::wstring skipping = L"skipping " + std::wstring(skipped);
    try {
        CycleLock lock = Cycle::PackageUpdater::AcquireCycleLock(0);
        if (!lock) {
            Logger::Warning(L"Another update cycle is using '" + Cycle::PackageUpdater::TempPackageDirectory() +
                            L"', " + skipping);
        }
        return lock;
    } catch (...) {
        Logger::Warning(L"Cannot lock '" + Cycle::PackageUpdater::TempPackageDirectory() + L"' for the update cycle, " +
                        skipping + L": " + Base::ExceptionExtensions::CurrentMessage());
        return std::nullopt;
    }
}

// The update of a start-up or a cycle; false when another update cycle holds the lock.
bool RunUpdate(CycleLock& cycleLock) {
    cycleLock = TryLockCycle(L"the update");
    if (!cycleLock) {
        return false;
    }
    Cycle::PackageUpdater::CheckAndApplyUpdates({.RestartAfterInstall = true});
    return true;
}

void RunRepairIfNeeded(const Models::LaunchStatistics& statistics, CycleLock& cycleLock) {
    if (statistics.CorruptedCount <= 0) {
        return;
    }
    if (Settings::VirtualizedMode()) {
        Logger::Error(
            L"Packages corrupted in virtualized mode - administrator must run launcher with --update flag to fix");
        return;
    }
    if (!cycleLock) {
        cycleLock = TryLockCycle(L"the repair");
        if (!cycleLock) {
            return;
        }
    }
    Cycle::PackageUpdater::CheckAndApplyUpdates({.RestartAfterInstall = true});
}

// Hands the memory a cycle used back to the system, so the idle process stays small.
void ReleaseCycleMemory() {
    ::HeapCompact(::GetProcessHeap(), 0);
    ::SetProcessWorkingSetSize(::GetCurrentProcess(), static_cast<SIZE_T>(-1), static_cast<SIZE_T>(-1));
}

// Nothing may be thrown out of a thread-pool callback, so this relies on CheckAndExecute catching
// its errors.
void CALLBACK OnRefreshTimer(PTP_CALLBACK_INSTANCE, void*, PTP_TIMER) { CheckAndExecute(); }

void StartRefreshTimer() { State().refreshTimer = Win32::StartPeriodicTimer(&OnRefreshTimer, kTickPeriodMilliseconds); }

void LogStartLines() {
    Logger::Info(L"Starting Fenwix Launcher v" + System::SystemInformation::GetLauncherVersion() + L" from '" +
                 Win32::GetExecutablePath() + L"'");
    Logger::Info(L"Running as administrator: " + BoolText(System::PrivilegeDetector::IsRunningAsAdministrator()));
}

}  // namespace

RegistrySnapshot RegistrySnapshot::Capture() {
    RegistrySnapshot snapshot;
    snapshot.CustomerId = Settings::CustomerId();
    snapshot.UserId = Settings::UserId();
    snapshot.RefreshInterval = Settings::RefreshInterval();
    snapshot.ApiBaseUri = Settings::ApiBaseUri();
    snapshot.DownloadBaseUri = Settings::DownloadBaseUri();
    return snapshot;
}

// A new member of the snapshot needs its own branch here, since the defaulted comparison would
// otherwise report a change that this text leaves out. Example: "UserId: 'a' -> 'b',
// RefreshInterval: 60 -> 30".
std::wstring RegistrySnapshot::GetChangeSummary(const RegistrySnapshot& newer) const {
    std::vector<std::wstring> changes;
    if (CustomerId != newer.CustomerId) {
        changes.push_back(QuotedChange(L"CustomerId", CustomerId, newer.CustomerId));
    }
    if (UserId != newer.UserId) {
        changes.push_back(QuotedChange(L"UserId", UserId, newer.UserId));
    }
    if (RefreshInterval != newer.RefreshInterval) {
        changes.push_back(L"RefreshInterval: " + std::to_wstring(RefreshInterval) + L" -> " +
                          std::to_wstring(newer.RefreshInterval));
    }
    if (ApiBaseUri != newer.ApiBaseUri) {
        changes.push_back(QuotedChange(L"ApiBaseUri", ApiBaseUri, newer.ApiBaseUri));
    }
    if (DownloadBaseUri != newer.DownloadBaseUri) {
        changes.push_back(QuotedChange(L"DownloadBaseUri", DownloadBaseUri, newer.DownloadBaseUri));
    }
    std::wstring summary;
    for (const auto& change : changes) {
        summary += (summary.empty() ? L"" : L", ") + change;
    }
    return summary;
}

// nearbyint follows the current floating-point rounding mode, whose default is to nearest with
// halves to even: 2.5 gives 2 and 3.5 gives 4.
double RoundMinutesHalfToEven(double minutes) { return std::nearbyint(minutes); }

// Rounding lets a tick that comes slightly early count. With an interval of 60, 35,700,000,000
// ticks are 59.5 minutes, which round to 60 and are due; 59.4 minutes round to 59 and wait for a
// later tick. An interval of 0 is due as soon as no negative time has passed.
bool IsRefreshDue(std::int64_t elapsedTicks, std::int32_t refreshInterval) {
    const double minutes = static_cast<double>(elapsedTicks) / static_cast<double>(kTicksPerMinute);
    return RoundMinutesHalfToEven(minutes) >= static_cast<double>(refreshInterval);
}

bool AcquireSingleInstance() {
    CoordinatorState& state = State();
    bool acquired = false;
    try {
        Win32::CreatedMutex mutex = Win32::CreateOwnedMutex(Base::Names::LauncherMutexName);
        if (!mutex.existed) {
            state.singleInstanceMutex = std::move(mutex.handle);
            acquired = true;
        }
    } catch (...) {
        Logger::Error(L"Failed to acquire single instance mutex: " + Base::ExceptionExtensions::CurrentMessage());
    }
    if (!acquired) {
        Logger::Warning(L"Another instance is already running");
    }
    return acquired;
}

void ReleaseSingleInstance() {
    CoordinatorState& state = State();
    if (!state.singleInstanceMutex) {
        return;
    }
    try {
        Win32::ReleaseMutex(state.singleInstanceMutex.get());
    } catch (...) {
        Logger::Error(L"Error releasing single instance mutex: " + Base::ExceptionExtensions::CurrentMessage());
    }
    state.singleInstanceMutex.reset();
}

bool CheckInstallationConflicts() {
    using Models::InstallationType;
    if (Folders::InstallationTypeDetector::GetCurrentInstallationType() == InstallationType::PerUser &&
        Win32::FileExists(Configuration::LauncherPaths::MachineWideExecutablePath())) {
        Logger::Warning(
            L"Machine-wide Fenwix Launcher installation detected. Please uninstall the per-user installation and use "
            L"the machine-wide version instead. To uninstall per-user installation, go to Settings > Apps or use "
            L"Add/Remove Programs.");
        return false;
    }
    return true;
}

bool Execute() {
    if (!AcquireSingleInstance()) {
        return false;
    }
    try {
        LogStartLines();
        if (!CheckInstallationConflicts()) {
            return false;
        }
        Logger::CleanupOldLogs();
        const Models::LaunchStatistics statistics = Launch::PackageLauncher::EnsurePackagesRunning(true);
        CycleLock cycleLock;
        if (Settings::VirtualizedMode()) {
            Logger::Info(L"Running in virtualized mode - skipping update check");
        } else {
            (void)RunUpdate(cycleLock);
        }
        RunRepairIfNeeded(statistics, cycleLock);
        cycleLock.reset();
        State().lastExecutionTime = Now();
        const RegistrySnapshot snapshot = RegistrySnapshot::Capture();
        StoreSnapshot(snapshot);
        Logger::Info(L"Starting refresh timer with interval of " + std::to_wstring(snapshot.RefreshInterval) +
                     L" minutes");
        StartRefreshTimer();
        return true;
    } catch (...) {
        Logger::Error(L"Failed to start launcher with scheduling", std::current_exception());
        ReleaseSingleInstance();
        throw;
    }
}

void CheckAndExecute() {
    try {
        const RegistrySnapshot current = RegistrySnapshot::Capture();
        const std::int64_t elapsed = Now() - State().lastExecutionTime.load();
        // The shared pointer keeps the older snapshot alive for the summary, even after
        // StoreSnapshot replaces it.
        const std::shared_ptr<const RegistrySnapshot> last = LoadSnapshot();
        // Unchanged settings wait for the interval; a change runs a cycle at once, whatever time
        // has passed.
        if (current == *last) {
            if (IsRefreshDue(elapsed, current.RefreshInterval)) {
                ExecuteWithLocking();
            }
            return;
        }
        Logger::Info(L"Registry settings changed (" + last->GetChangeSummary(current) +
                     L"), triggering immediate update");
        // Stored before the cycle, so one change triggers once; later ticks compare with the new
        // values even if this cycle throws.
        StoreSnapshot(current);
        ExecuteWithLocking();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        Logger::Error(L"Unhandled error during scheduled check", error);
        Telemetry::TelemetryReporter::ReportUnhandledException(error);
    }
}

void ExecuteWithLocking() {
    CoordinatorState& state = State();
    {
        const std::lock_guard lock(state.executionLock);
        if (state.isExecuting) {
            Logger::Warning(L"Previous execution still in progress, skipping this cycle");
            return;
        }
        state.isExecuting = true;
    }
    struct CycleCleanup {
        CoordinatorState& state;
        ~CycleCleanup() {
            {
                const std::lock_guard lock(state.executionLock);
                state.isExecuting = false;
            }
            ReleaseCycleMemory();
        }
    } cleanup{state};

    // An update turned away by the lock leaves the time of the last cycle, so that the next tick tries
    // again; the packages are started all the same.
    CycleLock cycleLock;
    if (Settings::VirtualizedMode()) {
        state.lastExecutionTime = Now();
    } else {
        const std::int64_t startedAt = Now();
        if (RunUpdate(cycleLock)) {
            state.lastExecutionTime = startedAt;
        }
    }
    RunRepairIfNeeded(Launch::PackageLauncher::EnsurePackagesRunning(false), cycleLock);
}

#ifdef FENWIX_TEST_SEAMS
// For tests, which look at and set the module state (declared in tests/Support/Seams.h); the tick
// reads the wall clock through the clock's seams.
namespace Testing {
void SetLastExecutionTime(std::int64_t ticks) { State().lastExecutionTime = ticks; }
std::int64_t GetLastExecutionTime() { return State().lastExecutionTime.load(); }
void SetLastSnapshot(const RegistrySnapshot& snapshot) { StoreSnapshot(snapshot); }
RegistrySnapshot GetLastSnapshot() { return *LoadSnapshot(); }
void SetExecuting(bool executing) {
    const std::lock_guard lock(State().executionLock);
    State().isExecuting = executing;
}
}  // namespace Testing
#endif

}  // namespace Fenwix::Launcher::Orchestration::Coordinator
