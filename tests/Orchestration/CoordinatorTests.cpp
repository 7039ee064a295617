#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "Launcher/Base/Errors.h"
#include "Launcher/Configuration/LauncherPaths.h"
#include "Launcher/Cycle/PackageUpdater.h"
#include "Launcher/Orchestration/Coordinator.h"
#include "Launcher/Registry/RegistrySettings.h"
#include "Launcher/Win32/Clock.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/Handles.h"
#include "Support/PackagePrograms.h"
#include "Support/Seams.h"
#include "Support/TestEnvironment.h"

namespace Fenwix::Launcher::Orchestration::Coordinator {
namespace {

using namespace Fenwix::Launcher::Tests;
using ::testing::HasSubstr;
using ::testing::Not;

// One minute in file-time ticks of 100 nanoseconds: 60 * 10000000.
constexpr std::int64_t kMinute = 600000000LL;
constexpr std::int64_t kStart = 134000000000000000LL;  // some day in 2025, in file-time ticks
const std::wstring kSettingsKey = L"SOFTWARE\\Fenwix\\Launcher";

// The conversion cuts off fractions of a tick. Setting the clock and checking the time of a cycle
// both go through it, so they agree exactly even for values such as 59.4.
std::int64_t Minutes(double minutes) { return static_cast<std::int64_t>(minutes * kMinute); }

struct DueCase {
    double elapsedMinutes;
    std::int32_t interval;
    bool due;
};

class RefreshInterval : public ::testing::TestWithParam<DueCase> {};

TEST_P(RefreshInterval, IsDueWhenTheRoundedMinutesReachIt) {
    EXPECT_EQ(IsRefreshDue(Minutes(GetParam().elapsedMinutes), GetParam().interval), GetParam().due);
}

INSTANTIATE_TEST_SUITE_P(Ticks, RefreshInterval,
                         ::testing::Values(DueCase{59.4, 60, false}, DueCase{59.5, 60, true}, DueCase{60.5, 60, true},
                                           DueCase{1.5, 2, true}, DueCase{2.5, 2, true}, DueCase{1.49, 2, false},
                                           DueCase{0.5, 1, false}, DueCase{0, 0, true}, DueCase{0, -5, true},
                                           DueCase{-60, 60, false}));

TEST(RoundMinutes, GoesToTheEvenNeighbourAtHalves) {
    EXPECT_EQ(RoundMinutesHalfToEven(0.5), 0.0);
    EXPECT_EQ(RoundMinutesHalfToEven(1.5), 2.0);
    EXPECT_EQ(RoundMinutesHalfToEven(2.5), 2.0);
    EXPECT_EQ(RoundMinutesHalfToEven(59.5), 60.0);
    EXPECT_EQ(RoundMinutesHalfToEven(60.5), 60.0);
    EXPECT_EQ(RoundMinutesHalfToEven(59.4), 59.0);
}

TEST(ChangeSummary, NamesEachChangedMemberInOrder) {
    // The members are filled by position: CustomerId, UserId, RefreshInterval, ApiBaseUri,
    // DownloadBaseUri. The summary keeps this order.
    RegistrySnapshot older{std::nullopt, std::nullopt, 60, std::nullopt, std::nullopt};
    RegistrySnapshot newer = older;
    newer.UserId = L"u-17";
    newer.RefreshInterval = 15;
    // The older snapshot is the one asked and the newer one is the argument; swapping them would
    // turn the arrows round. A missing text value is shown as an empty pair of quotes.
    EXPECT_EQ(older.GetChangeSummary(newer), L"UserId: '' -> 'u-17', RefreshInterval: 60 -> 15");

    const RegistrySnapshot all{L"c2", L"u2", 5, L"https://a/", L"https://d/"};
    const RegistrySnapshot before{L"c1", std::nullopt, 60, L"https://b/", std::nullopt};
    EXPECT_EQ(before.GetChangeSummary(all),
              L"CustomerId: 'c1' -> 'c2', UserId: '' -> 'u2', RefreshInterval: 60 -> 5, "
              L"ApiBaseUri: 'https://b/' -> 'https://a/', DownloadBaseUri: '' -> 'https://d/'");
    EXPECT_EQ(all.GetChangeSummary(all), L"");
}

TEST(ChangeSummary, SnapshotsCompareCaseSensitively) {
    const RegistrySnapshot lower{L"abc", std::nullopt, 60, std::nullopt, std::nullopt};
    RegistrySnapshot upper = lower;
    upper.CustomerId = L"ABC";
    EXPECT_NE(lower, upper);
    RegistrySnapshot empty = lower;
    empty.CustomerId = L"";
    EXPECT_NE(empty, RegistrySnapshot{});
}

// A registered package whose program is a copy of the test program, not running; the program's path.
std::wstring RegisterStoppedProgram(PackagePrograms& programs, const std::wstring& packageId) {
    const std::wstring program = Win32::JoinPath(TestPackageFolder(packageId), L"bin\\app.exe");
    programs.Install(program);
    Registry::RegistrySettings::RegisterPackage(packageId, L"1.0", TestPackageFolder(packageId), L"", program, L"",
                                                std::nullopt, true, std::nullopt);
    return program;
}

// A registered package whose program file is missing, so that a start pass counts it as corrupted.
void RegisterMissingProgram(const std::wstring& packageId) {
    const std::wstring missing = Win32::JoinPath(TestPackageFolder(packageId), L"gone.exe");
    Registry::RegistrySettings::RegisterPackage(packageId, L"1.0", TestPackageFolder(packageId), L"", missing, L"",
                                                std::nullopt, true, std::nullopt);
}

// Drives the tick with a clock of its own. The update service is unreachable, so each cycle ends
// quickly with its own logged failure.
class TimerTick : public LauncherStateTest {
protected:
    void SetUp() override {
        LauncherStateTest::SetUp();
        WriteRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, L"ApiBaseUri", L"https://127.0.0.1:9");
        Seams::ClockHooks hooks;
        hooks.utcNowTicks = [this] { return now_; };
        clock_.emplace(std::move(hooks));
        Testing::SetLastExecutionTime(kStart);
        Testing::SetLastSnapshot(RegistrySnapshot::Capture());
    }
    void TearDown() override {
        clock_.reset();
        Testing::SetExecuting(false);
        LauncherStateTest::TearDown();
    }
    void AdvanceTo(double minutes) { now_ = kStart + Minutes(minutes); }
    [[nodiscard]] bool CycleRanAt(double minutes) const {
        return Testing::GetLastExecutionTime() == kStart + Minutes(minutes);
    }

    std::int64_t now_ = kStart;
    std::optional<Seams::Clock> clock_;
};

TEST_F(TimerTick, ACycleStartsAStoppedPackageAfterTheUpdate) {
    PackagePrograms programs;
    const std::wstring program = RegisterStoppedProgram(programs, L"App");
    AdvanceTo(60);
    CheckAndExecute();

    EXPECT_TRUE(programs.WaitForRecordLine(program, "ready"));
    const std::string log = ReadTodaysLog();
    const auto update = log.find("[ERROR] Failed to check for updates: ");
    const auto start = log.find("[INFO] Restarting stopped package: 'App' from '" + Narrow(program) + "'\r\n");
    ASSERT_NE(start, std::string::npos) << log;
    EXPECT_LT(update, start) << "a cycle updates before it starts";
    EXPECT_EQ(log.find("Found 1 installed packages"), std::string::npos) << "only the start-up counts them";
}

TEST_F(TimerTick, RunsACycleOnlyWhenTheIntervalHasPassed) {
    // No interval is set, so the default of 60 minutes applies. 59.4 rounds to 59 and nothing
    // runs; 59.5 rounds to 60 and a cycle does.
    AdvanceTo(59.4);
    CheckAndExecute();
    EXPECT_EQ(Testing::GetLastExecutionTime(), kStart);
    AdvanceTo(59.5);
    CheckAndExecute();
    EXPECT_TRUE(CycleRanAt(59.5));
}

TEST_F(TimerTick, AChangedSettingTriggersACycleAtOnce) {
    WriteRegistryDword(HKEY_CURRENT_USER, kSettingsKey, L"RefreshInterval", 15);
    AdvanceTo(1);
    CheckAndExecute();
    EXPECT_TRUE(CycleRanAt(1));
    EXPECT_EQ(Testing::GetLastSnapshot().RefreshInterval, 15);
    EXPECT_THAT(
        ReadTodaysLog(),
        HasSubstr("[INFO] Registry settings changed (RefreshInterval: 60 -> 15), triggering immediate update\r\n"));

    AdvanceTo(15.4);
    CheckAndExecute();
    EXPECT_TRUE(CycleRanAt(1)) << "the interval now counts from the cycle at minute 1";
    AdvanceTo(16);
    CheckAndExecute();
    EXPECT_TRUE(CycleRanAt(16));
}

// A tick compares the settings as they are now with the last snapshot, so a change that comes and
// goes between two ticks leaves no trace.
TEST_F(TimerTick, ASettingChangedAndChangedBackIsNoChange) {
    WriteRegistryString(HKEY_CURRENT_USER, kSettingsKey, L"UserId", L"someone");
    ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kSettingsKey.c_str(), L"UserId");
    AdvanceTo(3);
    CheckAndExecute();
    EXPECT_EQ(Testing::GetLastExecutionTime(), kStart);
    EXPECT_THAT(ReadTodaysLog(), Not(HasSubstr("Registry settings changed")));
}

TEST_F(TimerTick, AChangeDuringARunningCycleIsTakenAsSeen) {
    // Stands in for a cycle that is still running, so the tick can be called from this thread
    // without a second one.
    Testing::SetExecuting(true);
    WriteRegistryString(HKEY_CURRENT_USER, kSettingsKey, L"UserId", L"u-17");
    AdvanceTo(2);
    CheckAndExecute();
    const std::string log = ReadTodaysLog();
    const auto change = log.find("Registry settings changed (UserId: '' -> 'u-17'), triggering immediate update");
    const auto skip = log.find("[WARNING] Previous execution still in progress, skipping this cycle");
    ASSERT_NE(change, std::string::npos);
    ASSERT_NE(skip, std::string::npos);
    EXPECT_LT(change, skip);
    EXPECT_EQ(Testing::GetLastExecutionTime(), kStart);

    // The skipped tick has already stored the new snapshot, so the setting no longer counts as
    // changed, and 3 minutes are too few for the interval.
    Testing::SetExecuting(false);
    AdvanceTo(3);
    CheckAndExecute();
    EXPECT_EQ(Testing::GetLastExecutionTime(), kStart) << "the change must not trigger again";
}

TEST_F(TimerTick, AnIntervalOfZeroRunsAtEveryTick) {
    WriteRegistryDword(HKEY_CURRENT_USER, kSettingsKey, L"RefreshInterval", 0);
    // Captured again so that the new interval itself is not seen as a change; the cycles below
    // then come from the interval alone.
    Testing::SetLastSnapshot(RegistrySnapshot::Capture());
    AdvanceTo(0.1);
    CheckAndExecute();
    EXPECT_TRUE(CycleRanAt(0.1));
    AdvanceTo(0.2);
    CheckAndExecute();
    EXPECT_TRUE(CycleRanAt(0.2));
}

TEST_F(TimerTick, AClockSetBackWaitsForTheIntervalAgain) {
    // The clock now stands before the last cycle, so the elapsed time is -60 minutes and not due.
    // The last execution time is not moved back with it.
    AdvanceTo(-60);
    CheckAndExecute();
    EXPECT_EQ(Testing::GetLastExecutionTime(), kStart);
}

// The lock keeps two update cycles off the one temporary packages folder; it does not keep a stopped
// program stopped: the start pass runs all the same, and only the update (and the repair, an update
// too) gives way, to be tried again at the next tick.
TEST_F(TimerTick, AnUpdateCycleOfAnotherProcessSkipsOnlyTheUpdateUntilItEnds) {
    PackagePrograms programs;
    const std::wstring program = RegisterStoppedProgram(programs, L"App");
    RegisterMissingProgram(L"Gone");
    const std::wstring lockPath = Cycle::PackageUpdater::CycleLockPath();
    WriteTextFile(lockPath, "");
    auto updateMode = std::make_unique<HeldFile>(lockPath, L"none");
    AdvanceTo(60);
    CheckAndExecute();

    EXPECT_TRUE(programs.WaitForRecordLine(program, "ready")) << "the stopped program is started all the same";
    EXPECT_EQ(Testing::GetLastExecutionTime(), kStart) << "the update is still due";
    const std::string held = "[WARNING] Another update cycle is using '" +
                             Narrow(Cycle::PackageUpdater::TempPackageDirectory()) + "', skipping ";
    std::string log = ReadTodaysLog();
    EXPECT_THAT(log, HasSubstr("[INFO] Restarting stopped package: 'App' from '" + Narrow(program) + "'\r\n"));
    EXPECT_THAT(log, HasSubstr("[ERROR] Package 'Gone' files missing, triggering re-download\r\n"));
    EXPECT_THAT(log, HasSubstr(held + "the update\r\n"));
    EXPECT_THAT(log, HasSubstr(held + "the repair\r\n"));
    EXPECT_THAT(log, Not(HasSubstr("Failed to check for updates")));

    updateMode.reset();
    AdvanceTo(61);
    CheckAndExecute();
    EXPECT_TRUE(CycleRanAt(61));
    EXPECT_THAT(ReadTodaysLog(), HasSubstr("Failed to check for updates"));
}

// A program found missing by a tick's start pass is unregistered and repaired by a second update.
TEST_F(TimerTick, AMissingProgramIsRepairedByASecondUpdateAfterTheStartPass) {
    RegisterMissingProgram(L"Gone");
    AdvanceTo(60);
    CheckAndExecute();

    const std::vector<std::string> lines = SplitLines(ReadTodaysLog());
    std::vector<std::string> sequence;
    for (const auto& line : lines) {
        for (const char* step : {"Failed to check for updates", "Package 'Gone' files missing, triggering re-download",
                                 "Packages corrupted in virtualized mode"}) {
            if (line.find(step) != std::string::npos) {
                sequence.push_back(step);
            }
        }
    }
    EXPECT_THAT(sequence, ::testing::ElementsAre("Failed to check for updates",
                                                 "Package 'Gone' files missing, triggering re-download",
                                                 "Failed to check for updates"));
    EXPECT_TRUE(Registry::RegistrySettings::GetInstalledPackages().empty());
    EXPECT_TRUE(CycleRanAt(60));
}

// In virtualized mode normal mode neither updates nor repairs: an administrator must run update mode.
TEST_F(TimerTick, InVirtualizedModeAMissingProgramIsAnErrorAndNothingIsUpdated) {
    WriteRegistryDword(HKEY_LOCAL_MACHINE, kSettingsKey, L"VirtualizedMode", 1);
    RegisterMissingProgram(L"Gone");
    AdvanceTo(60);
    CheckAndExecute();

    const std::string log = ReadTodaysLog();
    EXPECT_THAT(log, HasSubstr("[ERROR] Package 'Gone' files missing, triggering re-download\r\n"));
    EXPECT_THAT(log, HasSubstr("[ERROR] Packages corrupted in virtualized mode - administrator must run launcher with "
                               "--update flag to fix\r\n"));
    EXPECT_THAT(log, Not(HasSubstr("Failed to check for updates")));
    EXPECT_THAT(log, Not(HasSubstr("Another update cycle")));
    EXPECT_TRUE(CycleRanAt(60));
}

class NormalModeStart : public LauncherStateTest {
protected:
    // A file left at the machine-wide path would make every later per-user start give way, so its
    // folder is removed after each test.
    void TearDown() override {
        DeleteTree(Win32::GetDirectoryName(Configuration::LauncherPaths::MachineWideExecutablePath()));
        LauncherStateTest::TearDown();
    }
};

TEST_F(NormalModeStart, ASecondInstanceInTheSessionGivesWayWithExitCodeZero) {
    // Names under Local are shared by all processes of one session, so the child meets this mutex.
    // The handle has to stay open until the child has ended.
    const Win32::UniqueHandle held(::CreateMutexW(nullptr, TRUE, L"Local\\FenwixLauncher"));
    ASSERT_TRUE(held.valid());
    const ProcessResult run = RunLauncher({}, LaunchOptions{std::nullopt, std::nullopt, 60000});
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_THAT(ReadTodaysLog(), HasSubstr("[WARNING] Another instance is already running\r\n"));
}

TEST_F(NormalModeStart, APerUserLauncherGivesWayToAMachineWideOne) {
    // Two bytes are enough and do not make a program that could run: the launcher gives way
    // because the file is there.
    WriteTextFile(Configuration::LauncherPaths::MachineWideExecutablePath(), "MZ");
    const ProcessResult run = RunLauncher({}, LaunchOptions{std::nullopt, std::nullopt, 60000});
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    const std::string log = ReadTodaysLog();
    EXPECT_THAT(log, HasSubstr("[INFO] Starting Fenwix Launcher v1.0.0.30 from '"));
    EXPECT_THAT(log, HasSubstr("[WARNING] Machine-wide Fenwix Launcher installation detected."));
    EXPECT_THAT(log, Not(HasSubstr("Starting refresh timer")));
}

TEST_F(NormalModeStart, AStartUpThatCannotListItsLogFolderEndsWithExitCodeOne) {
    // A file where the log folder belongs: no line can be written and the old-log clean-up fails.
    WriteTextFile(Configuration::LauncherPaths::LogPerUserDirectory(), "not a folder");
    const ProcessResult run = RunLauncher({}, LaunchOptions{std::nullopt, std::nullopt, 60000});
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 1u);
}

// Whether the session mutex exists, from a thread that never owned it.
bool SessionMutexExists() {
    bool exists = false;
    // The thread is joined before the result is read. Its handle closes inside the thread, so the
    // probe does not keep the mutex alive itself.
    std::thread([&exists] {
        const Win32::UniqueHandle mutex(::OpenMutexW(SYNCHRONIZE, FALSE, L"Local\\FenwixLauncher"));
        exists = mutex.valid();
    }).join();
    return exists;
}

// In this process, so that the release shows while the process still lives: once the process ends,
// Windows gives the mutex up whatever the start-up did.
TEST_F(NormalModeStart, AFailedStartUpGivesTheSessionMutexUpBeforeTheErrorLeaves) {
    WriteTextFile(Configuration::LauncherPaths::LogPerUserDirectory(), "not a folder");
    // A mutex left by an earlier test would make the start-up give way instead of failing, and the
    // check after it would prove nothing.
    ASSERT_FALSE(SessionMutexExists());

    EXPECT_THROW((void)Execute(), Base::IoError);

    // A named mutex exists as long as one handle to it is open, so this also shows that the handle
    // was closed and not only the ownership released.
    EXPECT_FALSE(SessionMutexExists()) << "the failed start-up still holds the mutex";
    const Win32::UniqueHandle again(::CreateMutexW(nullptr, TRUE, L"Local\\FenwixLauncher"));
    // Creating a mutex that exists still succeeds but sets ERROR_ALREADY_EXISTS, so the error code
    // tells the two apart. It has to be read before another system call changes it.
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
}

// The contrast: a start-up that gives way to a machine-wide launcher keeps the mutex until the end.
TEST_F(NormalModeStart, AStartUpThatGivesWayKeepsTheSessionMutex) {
    WriteTextFile(Configuration::LauncherPaths::MachineWideExecutablePath(), "MZ");

    EXPECT_FALSE(Execute());

    EXPECT_TRUE(SessionMutexExists());
    // Execute ran in the test process, so without this call the mutex would stay and later
    // launcher starts would take this process for a running instance.
    ReleaseSingleInstance();
    EXPECT_FALSE(SessionMutexExists());
}

TEST_F(NormalModeStart, InVirtualizedModeAMissingProgramAtStartUpIsAnErrorAndNothingIsUpdated) {
    WriteRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, L"ApiBaseUri", L"https://127.0.0.1:9");
    WriteRegistryDword(HKEY_LOCAL_MACHINE, kSettingsKey, L"VirtualizedMode", 1);
    RegisterMissingProgram(L"Gone");  // in the machine's hive, as virtualized registrations are
    {
        const BackgroundProcess launcher(LauncherExecutablePath(), {});
        ASSERT_TRUE(WaitForNormalModeStartUp(launcher)) << ReadTodaysLog();
        launcher.Kill();
    }
    const std::string log = ReadTodaysLog();
    const auto missingLine = log.find("[ERROR] Package 'Gone' files missing, triggering re-download\r\n");
    const auto skipped = log.find("[INFO] Running in virtualized mode - skipping update check\r\n");
    const auto corrupted = log.find(
        "[ERROR] Packages corrupted in virtualized mode - administrator must run launcher with --update flag to "
        "fix\r\n");
    ASSERT_NE(missingLine, std::string::npos) << log;
    ASSERT_NE(skipped, std::string::npos) << log;
    ASSERT_NE(corrupted, std::string::npos) << log;
    EXPECT_LT(missingLine, skipped) << "the start-up starts the packages first";
    EXPECT_LT(skipped, corrupted);
    EXPECT_THAT(log, Not(HasSubstr("Failed to check for updates")));
}

TEST_F(NormalModeStart, StartsItsTimerAndKeepsRunning) {
    WriteRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, L"ApiBaseUri", L"https://127.0.0.1:9");
    WriteRegistryDword(HKEY_CURRENT_USER, kSettingsKey, L"RefreshInterval", 30);
    const ProcessResult run = RunLauncher({}, LaunchOptions{std::nullopt, std::nullopt, 8000, true});
    EXPECT_TRUE(run.timedOut) << "normal mode must keep running once its timer runs";
    const std::string log = ReadTodaysLog();
    EXPECT_THAT(log, HasSubstr("[INFO] Running as administrator: True\r\n"));
    EXPECT_THAT(log, HasSubstr("[INFO] Starting refresh timer with interval of 30 minutes\r\n"));
}

}  // namespace
}  // namespace Fenwix::Launcher::Orchestration::Coordinator
