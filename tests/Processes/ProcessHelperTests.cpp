#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/Win32ContextException.h"
#include "Launcher/Processes/DirectoryCleanupHelper.h"
#include "Launcher/Processes/ProcessHelper.h"
#include "Launcher/System/PrivilegeDetector.h"
#include "Launcher/Win32/ChildProcess.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/Privileges.h"
#include "Launcher/Win32/Processes.h"
#include "Support/LauncherServiceTest.h"
#include "Support/PackagePrograms.h"
#include "Support/Seams.h"

namespace Fenwix::Launcher::Tests {
namespace {

namespace ProcessHelper = Processes::ProcessHelper;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using Window = ProgramBehaviour::Window;

std::string Pid(DWORD processId) { return std::to_string(processId); }

class ProcessControlTest : public LauncherServiceTest {
protected:
    void TearDown() override {
        programs.Stop();
        administrators.reset();
        privileges.reset();
        starts.reset();
        LauncherServiceTest::TearDown();
    }

    // Installs a copy of the test program as <package folder>\<relative> and starts it.
    DWORD StartProgram(const std::wstring& package, const std::wstring& relative,
                       const ProgramBehaviour& behaviour = {}) {
        const std::wstring path = Win32::JoinPath(TestPackageFolder(package), relative);
        programs.Install(path, behaviour);
        return programs.Start(path);
    }

    // The pauses taken while action runs with real waits of up to 10 s and pauses cut to 0.5 s, enough
    // for taskkill's work to show.
    template <class Action>
    static std::vector<std::uint32_t> PausesOf(Action&& action) {
        const RecordedClock clock(10000, 500);
        action();
        return clock.Pauses();
    }

    // True when the process ends within 5 s.
    static bool EndsSoon(DWORD processId) {
        for (int i = 0; i < 100 && PackagePrograms::IsRunning(processId); ++i) {
            ::Sleep(50);
        }
        return !PackagePrograms::IsRunning(processId);
    }

    PackagePrograms programs;
    std::optional<Seams::AdministratorsMembership> administrators;
    std::optional<Seams::PrivilegeAdjustment> privileges;
    std::optional<Seams::StartObserver> starts;
};

// --- Finding ---

TEST_F(ProcessControlTest, CandidatesAreTheExeFilesOfTheFolderAndItsSubFolders) {
    const std::wstring folder = TestPackageFolder(L"Files");
    for (const auto* file : {L"sub\\tool.EXE", L"app.exe", L"notes.txt", L"app.exe.bak", L"sub\\deeper\\x.exe"}) {
        WriteTextFile(Win32::JoinPath(folder, file), "x");
    }

    EXPECT_THAT(
        ProcessHelper::GetCandidateFiles(folder),
        ::testing::UnorderedElementsAre(Win32::JoinPath(folder, L"app.exe"), Win32::JoinPath(folder, L"sub\\tool.EXE"),
                                        Win32::JoinPath(folder, L"sub\\deeper\\x.exe")));

    const std::wstring noPrograms = TestPackageFolder(L"NoPrograms");
    WriteTextFile(Win32::JoinPath(noPrograms, L"readme.txt"), "x");
    EXPECT_TRUE(ProcessHelper::GetCurrentUserProcessesForDirectory(noPrograms).empty());
    std::vector<std::wstring> failed{L"left over"};
    EXPECT_TRUE(ProcessHelper::StopProcessesForCurrentUser(noPrograms, failed));
    EXPECT_TRUE(failed.empty());

    EXPECT_THROW((void)ProcessHelper::GetCandidateFiles(TestPackageFolder(L"Missing")), Base::IoError);
}

TEST_F(ProcessControlTest, AProcessOfTheNameRunningElsewhereIsNotTheFoldersAndIsLeftAlone) {
    const DWORD other = StartProgram(L"Other", L"app.exe");
    const std::wstring folder = TestPackageFolder(L"Mine");
    WriteTextFile(Win32::JoinPath(folder, L"app.exe"), "not running");

    EXPECT_TRUE(ProcessHelper::GetCurrentUserProcessesForDirectory(folder).empty());
    std::vector<std::wstring> failed;
    EXPECT_TRUE(ProcessHelper::StopProcessesForCurrentUser(folder, failed));

    EXPECT_TRUE(PackagePrograms::IsRunning(other));
    EXPECT_EQ(LogLinesWith("[INFO] Process 'app' (PID: " + Pid(other) + ") is running from '" +
                           Narrow(Win32::JoinPath(TestPackageFolder(L"Other"), L"app.exe")) + "', expected under '" +
                           Narrow(folder) + "'")
                  .size(),
              2u);
}

TEST_F(ProcessControlTest, AProgramRunsForTheUserWhenAFileOfItsNameRunsBelowThePackageRoot) {
    const DWORD running = StartProgram(L"B", L"app.exe");
    const std::wstring outside = Win32::JoinPath(TestBinaryDirectory(), L"scratch-processes\\elsewhere.exe");
    programs.Install(outside);
    const DWORD elsewhere = programs.Start(outside);

    const auto found =
        ProcessHelper::GetCurrentUserProcessesForExecutable(Win32::JoinPath(TestPackageFolder(L"A"), L"app.exe"));
    EXPECT_EQ(found.size(), 1u);
    EXPECT_TRUE(!found.empty() && found[0].Id() == running);
    EXPECT_TRUE(ProcessHelper::IsProcessRunningForCurrentUser(Win32::JoinPath(TestPackageFolder(L"A"), L"APP.exe")));
    EXPECT_FALSE(
        ProcessHelper::IsProcessRunningForCurrentUser(Win32::JoinPath(TestPackageFolder(L"A"), L"elsewhere.exe")));
    EXPECT_EQ(LogLinesWith("[INFO] Process 'elsewhere' (PID: " + Pid(elsewhere) + ") at '" + Narrow(outside) +
                           "' does not match expected path under '")
                  .size(),
              1u);
    programs.Stop();
    Win32::DeleteFileOrThrow(outside);
    Win32::DeleteFileOrThrow(outside + L".args");
    ::RemoveDirectoryW(Win32::GetDirectoryName(outside).c_str());
}

// --- The gentle stop ---

struct GentleStopCase {
    std::string name;
    Window window;
    // What the program saw, after its "ready".
    std::vector<std::string> seen;
    bool killed;
    std::vector<std::uint32_t> waits;
};

class GentleStop : public ProcessControlTest, public ::testing::WithParamInterface<GentleStopCase> {};

TEST_P(GentleStop, ClosesTheMainWindowFirstAndKillsOnlyWhatStaysRunning) {
    const GentleStopCase& c = GetParam();
    const std::wstring path = Win32::JoinPath(TestPackageFolder(L"Gentle"), L"app.exe");
    ProgramBehaviour behaviour;
    behaviour.window = c.window;
    programs.Install(path, behaviour);
    const DWORD processId = programs.Start(path);
    std::vector<std::wstring> failed;
    {
        const RecordedClock clock;
        EXPECT_TRUE(ProcessHelper::StopProcessesForCurrentUser(TestPackageFolder(L"Gentle"), failed));
        EXPECT_EQ(clock.Waits(), c.waits);
    }

    EXPECT_TRUE(failed.empty());
    const auto record = programs.Record(path);
    EXPECT_EQ(std::vector<std::string>(std::find(record.begin(), record.end(), "ready") + 1, record.end()), c.seen);
    ASSERT_TRUE(programs.ExitCode(processId).has_value());
    EXPECT_EQ(*programs.ExitCode(processId) == Win32::kKilledExitCode, c.killed);
    EXPECT_EQ(LogLinesWith("[INFO] Stopping 'app' (PID: " + Pid(processId) + ")").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, GentleStop,
    ::testing::Values(
        GentleStopCase{"WindowThatCloses", Window::ClosesOnRequest, {"close", "window-closed"}, false, {10000}},
        GentleStopCase{"WindowThatIgnoresClose", Window::IgnoresClose, {"close-ignored"}, true, {10000, 5000}},
        GentleStopCase{"ConsoleProgram", Window::None, {}, true, {5000}}),
    [](const auto& info) { return info.param.name; });

TEST_F(ProcessControlTest, AProcessThatCannotBeEndedIsListedAsFailed) {
    ProgramBehaviour behaviour;
    behaviour.unkillableUntil = L"Fenwix-Test-Release-Gentle";
    const DWORD processId = StartProgram(L"Stubborn", L"stubborn.exe", behaviour);
    std::vector<std::wstring> failed;

    EXPECT_FALSE(ProcessHelper::StopProcessesForCurrentUser(TestPackageFolder(L"Stubborn"), failed));

    ASSERT_EQ(failed.size(), 1u);
    EXPECT_THAT(Narrow(failed[0]),
                ::testing::StartsWith("stubborn (PID: " + Pid(processId) + "): Failed to end process"));
    EXPECT_EQ(LogLinesWith("[WARNING] Failed to stop process 'stubborn' (PID: " + Pid(processId) + "): ").size(), 1u);
    EXPECT_TRUE(PackagePrograms::IsRunning(processId));
}

// --- Waiting with one deadline ---

TEST_F(ProcessControlTest, WaitingForTheFoldersProcessesSharesOneDeadline) {
    const std::wstring folder = TestPackageFolder(L"Waiting");
    StartProgram(L"Waiting", L"first.exe");
    StartProgram(L"Waiting", L"second.exe");
    std::uint64_t now = 1000;
    std::vector<std::uint32_t> waits;
    Seams::ClockHooks hooks;
    hooks.monotonicMilliseconds = [&] { return now; };
    hooks.waitForObject = [&](HANDLE, std::uint32_t milliseconds) {
        waits.push_back(milliseconds);
        now += 9500;  // the first ends after 9.5 s
        return waits.size() == 1;
    };
    Seams::Clock clock(hooks);

    const bool ended = ProcessHelper::WaitForDirectoryProcessesExit(folder, 10000);
    const std::vector<std::uint32_t> firstRun = waits;
    waits.clear();
    const bool endedWithLittleTime = ProcessHelper::WaitForDirectoryProcessesExit(folder, 9000);
    clock.Restore();

    EXPECT_FALSE(ended);
    EXPECT_THAT(firstRun, ElementsAre(10000u, 500u));
    EXPECT_FALSE(endedWithLittleTime);
    EXPECT_THAT(waits, ElementsAre(9000u)) << "nothing is left for the second process";
    programs.Stop();
    EXPECT_TRUE(ProcessHelper::WaitForDirectoryProcessesExit(folder, 10000));
}

// --- taskkill ---

TEST_F(ProcessControlTest, TaskkillOfAnImageNoProcessOfTheFolderHasSucceedsWithoutStartingIt) {
    const DWORD elsewhere = StartProgram(L"Elsewhere", L"app.exe");
    std::vector<std::wstring> commandLines;
    {
        const RecordedStarts starts;
        const std::wstring folder = TestPackageFolder(L"Mine");
        for (const bool force : {false, true}) {
            EXPECT_TRUE(ProcessHelper::ExecuteTaskkill(L"no-such-program-anywhere.exe", folder, force));
            EXPECT_TRUE(ProcessHelper::ExecuteTaskkill(L"app.exe", folder, force));
        }
        commandLines = starts.CommandLines();
    }

    EXPECT_THAT(commandLines, ::testing::IsEmpty());
    EXPECT_TRUE(PackagePrograms::IsRunning(elsewhere));
}

struct TaskkillCase {
    std::string name;
    bool force;
    Window window;
    std::wstring options;
};

class TaskkillByProcess : public ProcessControlTest, public ::testing::WithParamInterface<TaskkillCase> {};

TEST_P(TaskkillByProcess, AddressesTheFoldersProcessesOfTheImageByIdAndNoOther) {
    const TaskkillCase& c = GetParam();
    ProgramBehaviour bystanderBehaviour;
    bystanderBehaviour.window = Window::ClosesOnRequest;
    // A sibling whose name starts with the package folder's.
    const DWORD bystander = StartProgram(L"Shared Copy", L"app.exe", bystanderBehaviour);
    ProgramBehaviour behaviour;
    behaviour.window = c.window;
    const DWORD first = StartProgram(L"Shared", L"app.exe", behaviour);
    const DWORD second = StartProgram(L"Shared", L"bin\\APP.exe", behaviour);
    bool succeeded = false;
    std::vector<std::wstring> commandLines;
    {
        const RecordedStarts starts;
        succeeded = ProcessHelper::ExecuteTaskkill(L"app.exe", TestPackageFolder(L"Shared"), c.force);
        commandLines = starts.CommandLines();
    }

    EXPECT_TRUE(succeeded);
    const std::wstring taskkill = L"\"" + Win32::SystemProgramPath(L"taskkill.exe") + L"\" " + c.options;
    const auto pid = [](DWORD processId) { return L"/PID " + std::to_wstring(processId); };
    EXPECT_THAT(commandLines, ::testing::AnyOf(ElementsAre(taskkill + pid(first) + L" " + pid(second)),
                                               ElementsAre(taskkill + pid(second) + L" " + pid(first))));
    EXPECT_TRUE(EndsSoon(first));
    EXPECT_TRUE(EndsSoon(second));
    EXPECT_TRUE(PackagePrograms::IsRunning(bystander));
    EXPECT_THAT(programs.Record(Win32::JoinPath(TestPackageFolder(L"Shared Copy"), L"app.exe")),
                ::testing::Not(::testing::Contains("close")))
        << "not even asked to close";
}

INSTANTIATE_TEST_SUITE_P(Modes, TaskkillByProcess,
                         ::testing::Values(TaskkillCase{"Graceful", false, Window::ClosesOnRequest, L""},
                                           TaskkillCase{"Forced", true, Window::None, L"/F "}),
                         [](const auto& info) { return info.param.name; });

TEST_F(ProcessControlTest, TaskkillTakesOnlyAPlainFileName) {
    const DWORD processId = StartProgram(L"Bystander", L"bystander.exe");
    for (const auto* name : {L"*.exe", L"bystand*", L"by\"stander.exe", L"..\\bystander.exe", L"a/b.exe", L"",
                             L"bystander.exe\" /FI \"PID ne 0"}) {
        EXPECT_THROW((void)ProcessHelper::ExecuteTaskkill(name, TestPackageFolder(L"Bystander"), true),
                     Base::ArgumentError)
            << Narrow(name);
    }
    ::Sleep(500);
    EXPECT_TRUE(PackagePrograms::IsRunning(processId));
}

TEST_F(ProcessControlTest, ATaskkillThatDoesNotEndInTimeIsKilledAndCountsAsFailed) {
    StartProgram(L"Hung", L"app.exe");
    Win32::UniqueHandle taskkill;
    std::vector<std::uint32_t> waits;
    Seams::ClockHooks hooks;
    hooks.waitForObject = [&](HANDLE process, std::uint32_t milliseconds) {
        waits.push_back(milliseconds);
        ::DuplicateHandle(::GetCurrentProcess(), process, ::GetCurrentProcess(), taskkill.put(), 0, FALSE,
                          DUPLICATE_SAME_ACCESS);
        return false;  // as if it hung
    };
    Seams::Clock clock(hooks);
    const bool graceful = ProcessHelper::ExecuteTaskkill(L"app.exe", TestPackageFolder(L"Hung"), false);
    clock.Restore();

    EXPECT_FALSE(graceful);
    EXPECT_THAT(waits, ElementsAre(10000u));
    ASSERT_TRUE(taskkill.valid());
    ASSERT_EQ(::WaitForSingleObject(taskkill.get(), 10000), WAIT_OBJECT_0) << "the taskkill process was left running";
    DWORD exitCode = 0;
    ::GetExitCodeProcess(taskkill.get(), &exitCode);
    EXPECT_NE(exitCode, 128u) << "it was ended before it could finish";
}

// --- Across sessions ---

TEST_F(ProcessControlTest, AcrossSessionsAMissingFolderIsNothingToDo) {
    EXPECT_TRUE(ProcessHelper::StopAllProcessesAcrossUsers(TestPackageFolder(L"Missing"), L"Missing"));
    EXPECT_TRUE(ReadTodaysLog().empty());
}

TEST_F(ProcessControlTest, AcrossSessionsAProgramIgnoringTheCloseRequestIsForcedOnce) {
    ProgramBehaviour behaviour;
    behaviour.window = Window::IgnoresClose;
    const DWORD processId = StartProgram(L"Across", L"across.exe", behaviour);
    bool stopped = false;
    const auto pauses = PausesOf(
        [&] { stopped = ProcessHelper::StopAllProcessesAcrossUsers(TestPackageFolder(L"Across"), L"Across Package"); });

    EXPECT_TRUE(stopped);
    EXPECT_FALSE(PackagePrograms::IsRunning(processId));
    EXPECT_THAT(programs.Record(Win32::JoinPath(TestPackageFolder(L"Across"), L"across.exe")),
                ::testing::Contains("close-ignored"));
    EXPECT_THAT(pauses, ElementsAre(2000u, 2000u));
    const std::string log = ReadTodaysLog();
    EXPECT_THAT(log, HasSubstr("[INFO] Attempting aggressive process termination for 'Across Package' across all user "
                               "sessions\r\n"));
    EXPECT_THAT(log, HasSubstr("[INFO] Graceful taskkill succeeded for 'across.exe'\r\n"));
    EXPECT_THAT(log, HasSubstr("[INFO] Force killing 'across.exe' (attempt 1/2)\r\n"));
    EXPECT_THAT(log, HasSubstr("[INFO] Force kill succeeded for 'across.exe'\r\n"));
    EXPECT_THAT(log, ::testing::Not(HasSubstr("attempt 2/2")));
}

TEST_F(ProcessControlTest, AcrossSessionsAProgramThatCannotBeEndedFailsTheStop) {
    ProgramBehaviour behaviour;
    behaviour.unkillableUntil = L"Fenwix-Test-Release-Across";
    const DWORD processId = StartProgram(L"Across", L"stubborn.exe", behaviour);
    bool stopped = true;
    const auto pauses = PausesOf(
        [&] { stopped = ProcessHelper::StopAllProcessesAcrossUsers(TestPackageFolder(L"Across"), L"Across"); });

    EXPECT_FALSE(stopped);
    EXPECT_TRUE(PackagePrograms::IsRunning(processId));
    EXPECT_EQ(LogLinesWith("[INFO] Force killing 'stubborn.exe' (attempt 2/2)").size(), 1u);
    EXPECT_EQ(LogLinesWith("[ERROR] Failed to kill 'stubborn.exe' after multiple attempts").size(), 1u);
    EXPECT_TRUE(LogLinesWith("Force kill succeeded").empty());
    // Each taskkill "succeeds" (Wine's reports no such process for one it may not end), so every
    // settle pause and the pause between the forced attempts are taken.
    EXPECT_THAT(pauses, ElementsAre(2000u, 2000u, 1000u, 2000u));
}

// --- The aggressive stop ---

struct AggressiveCase {
    std::string name;
    // The pause after which the stubborn program gives in; none: never.
    std::optional<std::size_t> releaseAtPause;
    bool stopped;
};

class AggressiveStop : public ProcessControlTest, public ::testing::WithParamInterface<AggressiveCase> {};

TEST_P(AggressiveStop, RetriesWithTheGrowingPausesUntilTheFolderIsFree) {
    const AggressiveCase& c = GetParam();
    administrators.emplace([] { return false; });
    const std::wstring folder = TestPackageFolder(L"Orphan");
    ProgramBehaviour behaviour;
    behaviour.unkillableUntil = L"Fenwix-Test-Release-Aggressive";
    const DWORD processId = StartProgram(L"Orphan", L"bin\\stubborn.exe", behaviour);
    bool stopped = !c.stopped;
    std::vector<std::uint32_t> pauses;
    {
        RecordedClock clock;
        clock.onPause = [&](std::size_t pause) {
            if (c.releaseAtPause == pause) {
                programs.Release();
                ASSERT_TRUE(programs.WaitForRecordLine(Win32::JoinPath(folder, L"bin\\stubborn.exe"), "released"));
                for (int i = 0; i < 100 && PackagePrograms::IsRunning(processId); ++i) {
                    ::Sleep(50);
                }
            }
        };
        stopped = ProcessHelper::AggressivelyStopDirectoryProcesses(folder);
        pauses = clock.Pauses();
    }

    EXPECT_EQ(stopped, c.stopped);
    const std::vector<std::uint32_t> table = {5, 20, 60, 120, 300, 600, 1800};
    const std::size_t retries = c.releaseAtPause.value_or(table.size());
    std::vector<std::uint32_t> expectedPauses;
    for (std::size_t i = 0; i < retries; ++i) {
        expectedPauses.push_back(table[i] * 1000);
        EXPECT_EQ(LogLinesWith("[WARNING] Some processes still running from '" + Narrow(folder) + "'. Retrying in " +
                               std::to_string(table[i]) + " seconds (attempt " + std::to_string(i + 1) + "/8)...")
                      .size(),
                  1u)
            << "retry " << i + 1;
    }
    EXPECT_THAT(pauses, ElementsAreArray(expectedPauses));
    EXPECT_EQ(LogLinesWith("Retrying in").size(), retries);
    EXPECT_EQ(LogLinesWith("[INFO] Stopping all processes running from directory '" + Narrow(folder) + "'").size(), 1u);
    EXPECT_EQ(LogLinesWith("[INFO] Successfully stopped all processes from '" + Narrow(folder) + "'").size(),
              c.stopped ? 1u : 0u);
    EXPECT_EQ(
        LogLinesWith("[ERROR] Failed to stop all processes from '" + Narrow(folder) + "' after 8 attempts").size(),
        c.stopped ? 0u : 1u);
    EXPECT_EQ(LogLinesWith("[WARNING] Could not kill process 'stubborn': ").size(), retries + (c.stopped ? 0u : 1u));
}

INSTANTIATE_TEST_SUITE_P(Programs, AggressiveStop,
                         ::testing::Values(AggressiveCase{"GivesInAfterThreeAttempts", 3, true},
                                           AggressiveCase{"NeverGivesIn", std::nullopt, false}),
                         [](const auto& info) { return info.param.name; });

TEST_F(ProcessControlTest, AggressiveStopAsAdministratorEndsTheFolderThroughTaskkillWithoutPausing) {
    administrators.emplace([] { return true; });
    const DWORD processId = StartProgram(L"Orphan", L"orphan.exe");
    bool stopped = false;
    const auto pauses =
        PausesOf([&] { stopped = ProcessHelper::AggressivelyStopDirectoryProcesses(TestPackageFolder(L"Orphan")); });

    EXPECT_TRUE(stopped);
    EXPECT_FALSE(PackagePrograms::IsRunning(processId));
    EXPECT_EQ(
        LogLinesWith("[INFO] Attempting aggressive process termination for 'orphan' across all user sessions").size(),
        1u);
    EXPECT_TRUE(LogLinesWith("Retrying in").empty());
    EXPECT_THAT(pauses, ::testing::Each(::testing::Le(2000u))) << "only taskkill's settle pauses";
}

TEST_F(ProcessControlTest, AggressiveStopOfAMissingFolderIsNothingToDo) {
    EXPECT_TRUE(ProcessHelper::AggressivelyStopDirectoryProcesses(TestPackageFolder(L"Missing")));
    EXPECT_TRUE(ReadTodaysLog().empty());
}

// --- A program of the same name elsewhere ---

struct BystanderCase {
    std::string name;
    bool asAdministrator;
    // Stops the folder's processes; true when it reports them stopped.
    std::function<bool(const std::wstring& folder)> stop;
    bool throughTaskkill;
};

bool RemoveFolder(const std::wstring& folder) {
    Processes::DirectoryCleanupHelper::DeleteDirectory(folder);
    return !Win32::DirectoryExists(folder);
}

class SameNameElsewhere : public ProcessControlTest, public ::testing::WithParamInterface<BystanderCase> {};

// A package may ship a file named like a program the machine runs anyway (explorer.exe, say): only the
// package folder's copy may be ended, and the other one must not hold up the stop either.
TEST_P(SameNameElsewhere, KeepsRunningWhileTheFoldersCopyIsEnded) {
    const BystanderCase& c = GetParam();
    const bool asAdministrator = c.asAdministrator;
    administrators.emplace([asAdministrator] { return asAdministrator; });
    ProgramBehaviour bystanderBehaviour;
    bystanderBehaviour.window = Window::ClosesOnRequest;
    const DWORD bystander = StartProgram(L"Shared Copy", L"explorer.exe", bystanderBehaviour);
    const std::wstring folder = TestPackageFolder(L"Shared");
    const DWORD copy = StartProgram(L"Shared", L"explorer.exe");
    // Wine's own desktop program, when it runs, is one more.
    std::vector<DWORD> others;
    for (const auto& entry : Win32::ListProcesses()) {
        if (Win32::HasImageName(entry.exeFile, L"explorer") && entry.processId != copy &&
            entry.processId != bystander) {
            others.push_back(entry.processId);
        }
    }
    bool stopped = false;
    std::vector<std::wstring> commandLines;
    {
        const RecordedStarts starts;
        (void)PausesOf([&] { stopped = c.stop(folder); });
        commandLines = starts.CommandLines();
    }

    EXPECT_TRUE(stopped);
    EXPECT_FALSE(PackagePrograms::IsRunning(copy));
    EXPECT_TRUE(PackagePrograms::IsRunning(bystander));
    for (const DWORD other : others) {
        EXPECT_TRUE(PackagePrograms::IsRunning(other)) << other;
    }
    EXPECT_THAT(programs.Record(Win32::JoinPath(TestPackageFolder(L"Shared Copy"), L"explorer.exe")),
                ::testing::Not(::testing::Contains("close")));
    const std::wstring taskkill = L"\"" + Win32::SystemProgramPath(L"taskkill.exe") + L"\" ";
    const std::wstring target = L"/PID " + std::to_wstring(copy);
    if (c.throughTaskkill) {
        EXPECT_THAT(commandLines, ElementsAre(taskkill + target, taskkill + L"/F " + target));
    } else {
        EXPECT_THAT(commandLines, ::testing::IsEmpty());
    }
    EXPECT_TRUE(LogLinesWith("Failed to kill").empty());
    EXPECT_TRUE(LogLinesWith("Retrying in").empty());
}

INSTANTIATE_TEST_SUITE_P(Stops, SameNameElsewhere,
                         ::testing::Values(BystanderCase{"AcrossUsers", true,
                                                         [](const std::wstring& folder) {
                                                             return ProcessHelper::StopAllProcessesAcrossUsers(
                                                                 folder, L"Shared");
                                                         },
                                                         true},
                                           BystanderCase{"AggressiveAsAdministrator", true,
                                                         &ProcessHelper::AggressivelyStopDirectoryProcesses, true},
                                           BystanderCase{"AggressiveAsUser", false,
                                                         &ProcessHelper::AggressivelyStopDirectoryProcesses, false},
                                           BystanderCase{"RemovalAsAdministrator", true, &RemoveFolder, true},
                                           BystanderCase{"RemovalAsUser", false, &RemoveFolder, false}),
                         [](const auto& info) { return info.param.name; });

// Without the debug privilege another account's process cannot be opened, and a protected one cannot be
// even with it (the stand-in refuses others the reading of its state and path). One with the image name
// of a program of the folder may be the folder's: it is ended by its image name, and the log says so,
// unless the launcher itself has that name, which taskkill would end too.
struct UnopenedCase {
    std::string name;
    std::wstring (*fileName)();
    bool byImageName;
};

void PrintTo(const UnopenedCase& c, std::ostream* out) { *out << c.name; }

class UnopenedProcess : public ProcessControlTest, public ::testing::WithParamInterface<UnopenedCase> {};

TEST_P(UnopenedProcess, AcrossSessionsIsEndedByItsImageNameUnlessTheLauncherHasThatName) {
    const UnopenedCase& c = GetParam();
    const std::wstring fileName = c.fileName();
    ProgramBehaviour behaviour;
    behaviour.unreadable = true;
    const DWORD processId = StartProgram(L"Unopened", fileName, behaviour);
    bool stopped = false;
    std::vector<std::wstring> commandLines;
    {
        const RecordedStarts starts;
        (void)PausesOf(
            [&] { stopped = ProcessHelper::StopAllProcessesAcrossUsers(TestPackageFolder(L"Unopened"), L"Unopened"); });
        commandLines = starts.CommandLines();
    }

    const std::string file = Narrow(fileName);
    EXPECT_EQ(stopped, !PackagePrograms::IsRunning(processId)) << "no failure reported as success";
    if (!c.byImageName) {
        EXPECT_THAT(commandLines, ::testing::IsEmpty());
        EXPECT_FALSE(stopped) << "a process that may be the folder's is left running";
        EXPECT_FALSE(LogLinesWith("[WARNING] Cannot end the processes of '" + file +
                                  "' that cannot be opened by their image name: the launcher itself runs under that "
                                  "name")
                         .empty());
        return;
    }
    const std::wstring taskkill = L"\"" + Win32::SystemProgramPath(L"taskkill.exe") + L"\" ";
    ASSERT_FALSE(commandLines.empty());
    EXPECT_EQ(commandLines[0], taskkill + L"/IM \"" + fileName + L"\"");
    for (std::size_t i = 1; i < commandLines.size(); ++i) {
        EXPECT_EQ(commandLines[i], taskkill + L"/F /IM \"" + fileName + L"\"");
    }
    EXPECT_FALSE(LogLinesWith("[WARNING] Cannot open '" + Narrow(Win32::GetFileNameWithoutExtension(fileName)) +
                              "' (PID: " + Pid(processId) + ") to tell where it runs from; ending every '" + file +
                              "' by its image name")
                     .empty());
    // Wine's taskkill cannot open it either, so here it keeps running and the stop says it failed.
    EXPECT_EQ(LogLinesWith("[ERROR] Failed to kill '" + file + "' after multiple attempts").size(), stopped ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Names, UnopenedProcess,
                         ::testing::Values(UnopenedCase{"AnyOther", [] { return std::wstring(L"guarded.exe"); }, true},
                                           UnopenedCase{"TheLaunchersOwn",
                                                        [] { return Win32::GetFileName(Win32::GetExecutablePath()); },
                                                        false}),
                         [](const auto& info) { return info.param.name; });

// Wine shows one session and one user, and every process may open every other: what the privilege
// opens cannot show here. The seam over the token change shows that the administrator's stop holds the
// debug privilege while taskkill runs and gives it back after, and that a user's stop never asks.
TEST_F(ProcessControlTest, TheAdministratorsStopHoldsTheDebugPrivilegeWhileTaskkillRunsAndGivesItBack) {
    std::vector<std::string> events;
    privileges.emplace([&](std::wstring_view name, bool enable) {
        events.push_back((enable ? "enable " : "disable ") + Narrow(std::wstring(name)));
        return true;
    });
    starts.emplace([&](const std::wstring& program, const std::wstring&) {
        events.push_back("start " + Narrow(Win32::GetFileName(program)));
    });
    struct Case {
        bool asAdministrator;
        std::function<bool(const std::wstring&)> stop;
    };
    const std::vector<Case> cases = {
        {true, [](const std::wstring& folder) { return ProcessHelper::StopAllProcessesAcrossUsers(folder, L"Held"); }},
        {true, &ProcessHelper::AggressivelyStopDirectoryProcesses},
        {false, [](const std::wstring& folder) { return ProcessHelper::StopAllProcessesAcrossUsers(folder, L"Held"); }},
        {false, &ProcessHelper::AggressivelyStopDirectoryProcesses},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asAdministrator ? "as administrator" : "as a user");
        administrators.emplace([&c] { return c.asAdministrator; });
        const DWORD processId = StartProgram(L"Held", L"held.exe");
        events.clear();
        bool stopped = false;
        (void)PausesOf([&] { stopped = c.stop(TestPackageFolder(L"Held")); });

        EXPECT_TRUE(stopped);
        EXPECT_TRUE(EndsSoon(processId));
        if (!c.asAdministrator) {
            EXPECT_THAT(events, ::testing::Not(::testing::Contains(::testing::StartsWith("enable"))));
            continue;
        }
        ASSERT_GE(events.size(), 3u);
        EXPECT_EQ(events.front(), "enable SeDebugPrivilege");
        EXPECT_EQ(events.back(), "disable SeDebugPrivilege");
        EXPECT_THAT(std::vector<std::string>(events.begin() + 1, events.end() - 1),
                    ::testing::Each("start taskkill.exe"));
    }
}

// A token without the privilege (or a failed change) is said in the log; the stop goes on without it.
TEST_F(ProcessControlTest, AnAdministratorsStopWithoutTheDebugPrivilegeSaysSoAndGoesOn) {
    privileges.emplace([](std::wstring_view, bool) -> bool {
        Base::ThrowWin32Error(ERROR_NOT_ALL_ASSIGNED, L"Failed to change the privilege SeDebugPrivilege");
    });
    administrators.emplace([] { return true; });
    const DWORD processId = StartProgram(L"Held", L"held.exe");
    bool stopped = false;
    (void)PausesOf([&] { stopped = ProcessHelper::StopAllProcessesAcrossUsers(TestPackageFolder(L"Held"), L"Held"); });
    privileges.reset();

    EXPECT_TRUE(stopped);
    EXPECT_TRUE(EndsSoon(processId));
    EXPECT_EQ(LogLinesWith("[WARNING] Cannot enable the debug privilege, so other accounts' processes may not be "
                           "opened: Failed to change the privilege SeDebugPrivilege: ")
                  .size(),
              1u);
}

// --- The launcher's own process ---

// A launcher lying in a package's or the cache's folder, or an uninstaller whose elevated copy removes
// the folder it was started from: no stop ends the process that runs it, nor the copy of its program
// that started it. A tool in a folder of its own plays both: it starts its own copy, which runs every
// stop over that folder (tests/Tools/OwnFolderStopper.cpp).
TEST_F(ProcessControlTest, NoStopEndsTheRunningProgramNorTheCopyOfItThatStartedIt) {
    const TemporaryDirectory folder;
    const std::wstring stopper = folder.File(L"OwnFolderStopper.exe");
    ASSERT_TRUE(
        ::CopyFileW(Win32::JoinPath(TestBinaryDirectory(), L"OwnFolderStopper.exe").c_str(), stopper.c_str(), FALSE));

    const ProcessResult parent = RunProcess(stopper, {L"--parent"}, 120000);

    ASSERT_FALSE(parent.timedOut);
    EXPECT_EQ(parent.exitCode, 0u) << "1: ended by a stop; 10 and more: stops that did not succeed";
    EXPECT_TRUE(LogLinesWith("Killed process 'OwnFolderStopper'").empty());
    EXPECT_TRUE(LogLinesWith("Failed to kill").empty());
}

}  // namespace
}  // namespace Fenwix::Launcher::Tests
