#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>
#include <optional>
#include <sddl.h>

#include <functional>

#include "Launcher/Base/Text.h"
#include "Launcher/Folders/InstallationTypeDetector.h"
#include "Launcher/Launch/PackageLauncher.h"
#include "Launcher/Registry/RegistrySettings.h"
#include "Launcher/System/PrivilegeDetector.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/Processes.h"
#include "Launcher/Win32/ShellExecution.h"
#include "Registry/RegistryTestSupport.h"
#include "Support/LauncherServiceTest.h"
#include "Support/PackagePrograms.h"
#include "Support/Seams.h"

namespace Fenwix::Launcher::Tests {
namespace {

namespace PackageLauncher = Launch::PackageLauncher;
namespace Settings = Registry::RegistrySettings;
using Models::InstalledPackage;
using Reports::OperationIssues;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using Window = ProgramBehaviour::Window;

std::string Pid(DWORD processId) { return std::to_string(processId); }

std::wstring ProgramOf(const std::wstring& packageId) {
    return Win32::JoinPath(TestPackageFolder(packageId), L"bin\\" + packageId + L".exe");
}

void Register(const std::wstring& packageId, const std::wstring& launch, bool autoStart = true,
              const std::optional<std::wstring>& shutdownEvent = std::nullopt) {
    Settings::RegisterPackage(packageId, L"1.0", TestPackageFolder(packageId), L"HASH", launch, L"", std::nullopt,
                              autoStart, shutdownEvent);
}

std::optional<InstalledPackage> Registration(const std::wstring& packageId) {
    for (auto& package : Settings::GetInstalledPackages()) {
        if (package.PackageId == packageId) {
            return package;
        }
    }
    return std::nullopt;
}

std::vector<std::wstring> IssueTypes(const OperationIssues& issues) {
    std::vector<std::wstring> types;
    for (const auto& issue : issues.Items()) {
        types.push_back(issue.Type.value_or(L""));
    }
    return types;
}

class PackageLauncherTest : public LauncherServiceTest {
protected:
    void TearDown() override {
        programs.Stop();
        executable.reset();
        administrators.reset();
        LauncherServiceTest::TearDown();
    }

    // A registered package whose program is a copy of the test program.
    std::wstring Package(const std::wstring& packageId, const ProgramBehaviour& behaviour = {}, bool autoStart = true,
                         const std::optional<std::wstring>& shutdownEvent = std::nullopt) {
        const std::wstring program = ProgramOf(packageId);
        programs.Install(program, behaviour);
        Register(packageId, program, autoStart, shutdownEvent);
        return program;
    }

    PackagePrograms programs;
    std::optional<Seams::ExecutablePath> executable;
    std::optional<Seams::AdministratorsMembership> administrators;
};

// --- The start pass ---

class StartPass : public PackageLauncherTest, public ::testing::WithParamInterface<bool> {};

TEST_P(StartPass, CountsEachRegistrationOnceAndStartsWhatIsNotRunning) {
    const bool startup = GetParam();
    Package(L"Off", {}, false);
    programs.Start(Package(L"Running"));
    const std::wstring started = Package(L"Stopped");
    Register(L"Missing", ProgramOf(L"Missing"));
    Win32::CreateDirectories(TestPackageFolder(L"Missing"));
    Register(L"Folder", TestPackageFolder(L"Folder"));
    Win32::CreateDirectories(TestPackageFolder(L"Folder"));
    Register(L"Blank", L" ");

    const auto statistics = PackageLauncher::EnsurePackagesRunning(startup);

    EXPECT_EQ(statistics.StartedCount, 1);
    EXPECT_EQ(statistics.AlreadyRunningCount, 1);
    EXPECT_EQ(statistics.SkippedCount, 2);
    EXPECT_EQ(statistics.FailedCount, 0);
    EXPECT_EQ(statistics.CorruptedCount, 2);
    EXPECT_FALSE(Registration(L"Missing").has_value());
    EXPECT_FALSE(Registration(L"Folder").has_value());
    EXPECT_TRUE(Registration(L"Off").has_value());
    EXPECT_TRUE(Win32::DirectoryExists(TestPackageFolder(L"Missing"))) << "the folder stays";

    ASSERT_TRUE(programs.WaitForRecordLine(started, "ready"));
    const DWORD processId = programs.RecordedProcessId(started);
    EXPECT_THAT(programs.Record(started), Contains("cwd=" + Narrow(Win32::GetDirectoryName(started))));
    EXPECT_EQ(LogLinesWith("[INFO] Started 'Stopped' (PID: " + Pid(processId) + ")").size(), 1u);
    EXPECT_EQ(LogLinesWith("[ERROR] Package 'Missing' files missing, triggering re-download").size(), 1u);
    EXPECT_EQ(LogLinesWith("[ERROR] Package 'Folder' files missing, triggering re-download").size(), 1u);
    const std::string start =
        startup ? "[INFO] Starting package: 'Stopped' from '" : "[INFO] Restarting stopped package: 'Stopped' from '";
    EXPECT_EQ(LogLinesWith(start + Narrow(started) + "'").size(), 1u);
    EXPECT_EQ(LogLinesWith("[INFO] Found 6 installed packages").size(), startup ? 1u : 0u);
    EXPECT_EQ(LogLinesWith("[INFO] Package 'Off' has AutoStart disabled, skipping automatic launch").size(),
              startup ? 1u : 0u);
    EXPECT_TRUE(LogLinesWith("'Blank'").empty());
    EXPECT_TRUE(LogLinesWith("'Running'").empty());
}

INSTANTIATE_TEST_SUITE_P(Passes, StartPass, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "AtStartUp" : "InACycle"; });

TEST_F(PackageLauncherTest, AStartTheSystemCannotMakeCountsAsFailedAndThePassGoesOn) {
    const std::wstring broken = ProgramOf(L"Broken");
    WriteTextFile(broken, "not a program");
    Register(L"Broken", broken);
    const std::wstring good = Package(L"Good");

    const auto statistics = PackageLauncher::EnsurePackagesRunning(true);

    EXPECT_EQ(statistics.FailedCount, 1);
    EXPECT_EQ(statistics.StartedCount, 1);
    EXPECT_EQ(LogLinesWith("[ERROR] Unexpected error launching package 'Broken'").size(), 1u);
    EXPECT_TRUE(Registration(L"Broken").has_value()) << "a failed start is no reason to unregister";
    EXPECT_TRUE(programs.WaitForRecordLine(good, "ready"));
}

// The shell refuses a start for want of rights, or hands back a process whose name cannot be read
// (as of one that has ended): through the seam over the shell, each counts its package as failed with
// its own line, and the pass goes on.
struct StartFailureCase {
    std::string name;
    // Stands in for the shell's start of the program.
    BOOL (*shell)(SHELLEXECUTEINFOW* info);
    std::string logged;
    bool programRuns;
};

void PrintTo(const StartFailureCase& c, std::ostream* out) { *out << c.name; }

class StartFailure : public PackageLauncherTest, public ::testing::WithParamInterface<StartFailureCase> {
protected:
    void TearDown() override {
        shellExecute.reset();
        PackageLauncherTest::TearDown();
    }

    std::optional<Seams::ShellExecute> shellExecute;
};

TEST_P(StartFailure, CountsThePackageAsFailedWithTheErrorsKindAndThePassGoesOn) {
    const StartFailureCase& c = GetParam();
    const std::wstring failing = Package(L"Failing");
    const std::wstring good = Package(L"Good");
    shellExecute.emplace([&](SHELLEXECUTEINFOW* info) {
        return Base::Text::EqualsIgnoreCase(info->lpFile, failing) ? c.shell(info) : ::ShellExecuteExW(info);
    });

    const auto statistics = PackageLauncher::EnsurePackagesRunning(false);

    EXPECT_EQ(statistics.FailedCount, 1);
    EXPECT_EQ(statistics.StartedCount, 1);
    EXPECT_EQ(LogLinesWith("[ERROR] Failed to launch package 'Failing': " + c.logged).size(), 1u) << ReadTodaysLog();
    EXPECT_TRUE(LogLinesWith("Unexpected error").empty());
    EXPECT_TRUE(Registration(L"Failing").has_value()) << "a failed start is no reason to unregister";
    EXPECT_EQ(programs.WaitForRecordLine(failing, "ready", c.programRuns ? 20000 : 0), c.programRuns);
    EXPECT_TRUE(programs.WaitForRecordLine(good, "ready"));
}

INSTANTIATE_TEST_SUITE_P(
    Errors, StartFailure,
    ::testing::Values(
        StartFailureCase{"AccessDenied",
                         [](SHELLEXECUTEINFOW*) -> BOOL {
                             ::SetLastError(ERROR_ACCESS_DENIED);
                             return FALSE;
                         },
                         "Access denied: Access to start '", false},
        StartFailureCase{"NameOfTheStartedProcessUnreadable",
                         [](SHELLEXECUTEINFOW* info) -> BOOL {
                             if (!::ShellExecuteExW(info) || info->hProcess == nullptr) {
                                 return FALSE;
                             }
                             // A handle that may wait for the process, nothing more.
                             HANDLE limited = nullptr;
                             ::DuplicateHandle(::GetCurrentProcess(), info->hProcess, ::GetCurrentProcess(), &limited,
                                               SYNCHRONIZE, FALSE, DUPLICATE_CLOSE_SOURCE);
                             info->hProcess = limited;
                             return TRUE;
                         },
                         "Invalid operation: Process has exited, so the requested information is not available", true}),
    [](const auto& info) { return info.param.name; });

TEST_F(PackageLauncherTest, APassThatCannotReadTheRegistrationsIsLoggedAndCountsNothing) {
    Package(L"App");
    Models::LaunchStatistics statistics;
    {
        const InaccessibleRegistryKey locked(HKEY_CURRENT_USER, kPackagesKey);
        statistics = PackageLauncher::EnsurePackagesRunning(true);
    }

    EXPECT_EQ(statistics.StartedCount + statistics.AlreadyRunningCount + statistics.SkippedCount +
                  statistics.FailedCount + statistics.CorruptedCount,
              0);
    EXPECT_EQ(LogLinesWith("[ERROR] Failed to launch packages").size(), 1u);
    EXPECT_TRUE(programs.Record(ProgramOf(L"App")).empty()) << "nothing started";
}

// --- Starting one package ---

TEST_F(PackageLauncherTest, StartPackageFindsTheRegistrationIgnoringCaseAndIgnoresAutoStart) {
    const std::wstring program = Package(L"App.One", {}, false);

    EXPECT_TRUE(PackageLauncher::StartPackage(L"APP.one"));
    ASSERT_TRUE(programs.WaitForRecordLine(program, "ready"));
    EXPECT_TRUE(PackageLauncher::StartPackage(L"App.One")) << "already running";

    EXPECT_EQ(LogLinesWith("[INFO] Starting package: 'APP.one' from '" + Narrow(program) + "'").size(), 1u);
    EXPECT_EQ(LogLinesWith("[INFO] Starting package: ").size(), 1u);
    EXPECT_EQ(LogLinesWith("[INFO] Started 'App.One' (PID: " + Pid(programs.RecordedProcessId(program)) + ")").size(),
              1u);
}

TEST_F(PackageLauncherTest, StartPackageRefusesWhatItCannotStart) {
    Register(L"Blank", L" ");
    Register(L"Missing", ProgramOf(L"Missing"));

    EXPECT_FALSE(PackageLauncher::StartPackage(L"Unknown"));
    EXPECT_FALSE(PackageLauncher::StartPackage(L"Blank"));
    EXPECT_FALSE(PackageLauncher::StartPackage(L"missing"));

    EXPECT_EQ(LogLinesWith("[WARNING] Package 'Unknown' not found in registry").size(), 1u);
    EXPECT_TRUE(LogLinesWith("Blank").empty());
    EXPECT_EQ(
        LogLinesWith("[ERROR] Launch file not found for package 'missing': " + Narrow(ProgramOf(L"Missing"))).size(),
        1u);
    EXPECT_FALSE(Registration(L"Missing").has_value());
    EXPECT_TRUE(Registration(L"Blank").has_value());
}

// --- Stopping ---

TEST_F(PackageLauncherTest, StopWithoutAPackageOrItsFolderDoesNothing) {
    OperationIssues issues;
    PackageLauncher::StopPackage(nullptr, &issues);
    InstalledPackage withoutFolder;
    withoutFolder.PackageId = L"App";
    withoutFolder.ShutdownEvent = L"Fenwix-Test-NoFolder";
    PackageLauncher::StopPackage(&withoutFolder, &issues);
    withoutFolder.InstallDirectory = L"";
    PackageLauncher::StopPackage(&withoutFolder, &issues);

    EXPECT_EQ(issues.Count(), 0);
    EXPECT_TRUE(ReadTodaysLog().empty());
}

struct StopCase {
    std::string name;
    ProgramBehaviour behaviour;
    // The registration's event; the program creates behaviour.shutdownEvent.
    std::optional<std::wstring> registeredEvent;
    bool withIssueList = true;
    std::vector<std::wstring> issues;
    // What the program saw after "ready".
    std::vector<std::string> seen;
    bool killed;
    std::vector<std::string> logLines;
};

class StopPackage : public PackageLauncherTest, public ::testing::WithParamInterface<StopCase> {};

// Names a mutex, not an event.
const wchar_t kMutexName[] = L"Local\\Fenwix-Test-Mutex";

TEST_P(StopPackage, UsesTheShutdownEventFirstThenStopsTheProcesses) {
    const StopCase& c = GetParam();
    const Win32::UniqueHandle mutex(::CreateMutexW(nullptr, FALSE, kMutexName));
    const std::wstring program = Package(L"App", c.behaviour, true, c.registeredEvent);
    const DWORD processId = programs.Start(program);
    const InstalledPackage package = *Registration(L"App");
    OperationIssues issues;
    {
        const RecordedClock clock;
        PackageLauncher::StopPackage(&package, c.withIssueList ? &issues : nullptr);
    }

    EXPECT_EQ(IssueTypes(issues), c.issues);
    const auto record = programs.Record(program);
    EXPECT_EQ(std::vector<std::string>(std::find(record.begin(), record.end(), "ready") + 1, record.end()), c.seen);
    ASSERT_TRUE(programs.ExitCode(processId).has_value()) << "still running";
    EXPECT_EQ(*programs.ExitCode(processId) == Win32::kKilledExitCode, c.killed);
    const std::string log = ReadTodaysLog();
    EXPECT_THAT(log, HasSubstr("[INFO] Stopping package 'App'\r\n"));
    for (const auto& line : c.logLines) {
        EXPECT_THAT(log, HasSubstr(line + "\r\n"));
    }
}

ProgramBehaviour WithEvent(const wchar_t* name, bool ignore = false) {
    ProgramBehaviour behaviour;
    behaviour.shutdownEvent = name;
    behaviour.ignoreShutdownEvent = ignore;
    return behaviour;
}

INSTANTIATE_TEST_SUITE_P(
    Packages, StopPackage,
    ::testing::Values(
        StopCase{"NoEventIsStoppedAtOnce", {}, std::nullopt, true, {}, {}, true, {}},
        StopCase{"ExitsOnItsEvent",
                 WithEvent(L"Fenwix-Test-Exits"),
                 L"Fenwix-Test-Exits",
                 true,
                 {},
                 {"event"},
                 false,
                 {"[INFO] Signaled shutdown event 'Fenwix-Test-Exits' for 'App'",
                  "[INFO] Package 'App' exited after shutdown event signal"}},
        StopCase{"IgnoresItsEvent",
                 WithEvent(L"Fenwix-Test-Ignored", true),
                 L"Fenwix-Test-Ignored",
                 true,
                 {L"shutdown-event-timed-out"},
                 {"event"},
                 true,
                 {"[WARNING] Package 'App' did not exit within 10s after shutdown event signal, falling back to "
                  "process-level shutdown"}},
        StopCase{"EventNobodyCreated",
                 {},
                 L"Fenwix-Test-Nobody",
                 true,
                 {L"shutdown-event-not-found"},
                 {},
                 true,
                 {"[INFO] Shutdown event 'Fenwix-Test-Nobody' not found for 'App' (package may not be running)"}},
        StopCase{"EventNameOfAnotherKindOfObject", {}, kMutexName, true, {L"shutdown-event-not-found"}, {}, true, {}},
        StopCase{"WithoutIssueListStillLogs",
                 WithEvent(L"Fenwix-Test-Quiet", true),
                 L"Fenwix-Test-Quiet",
                 false,
                 {},
                 {"event"},
                 true,
                 {"[WARNING] Package 'App' did not exit within 10s after shutdown event signal, falling back to "
                  "process-level shutdown"}},
        StopCase{"WindowClosesOnRequest",
                 [] {
                     ProgramBehaviour behaviour;
                     behaviour.window = Window::ClosesOnRequest;
                     return behaviour;
                 }(),
                 std::nullopt,
                 true,
                 {},
                 {"close", "window-closed"},
                 false,
                 {}}),
    [](const auto& info) { return info.param.name; });

TEST_F(PackageLauncherTest, AProcessThatCannotBeStoppedIsAnIssueWithItsDescription) {
    ProgramBehaviour behaviour;
    behaviour.unkillableUntil = L"Fenwix-Test-Release-Stop";
    const DWORD processId = programs.Start(Package(L"App", behaviour));
    const InstalledPackage package = *Registration(L"App");
    OperationIssues issues;

    PackageLauncher::StopPackage(&package, &issues);

    ASSERT_EQ(issues.Count(), 1);
    EXPECT_EQ(issues.Items()[0].Type, L"process-stop-timed-out");
    EXPECT_THAT(Narrow(issues.Items()[0].Message.value_or(L"")),
                ::testing::StartsWith("Could not stop 1 process(es) for 'App': App (PID: " + Pid(processId) +
                                      "): Failed to end process"));
    EXPECT_EQ(LogLinesWith("[WARNING] " + Narrow(issues.Items()[0].Message.value_or(L""))).size(), 1u);
    EXPECT_TRUE(PackagePrograms::IsRunning(processId));
}

TEST_F(PackageLauncherTest, AnEventThatCannotBeOpenedFallsBackToTheProcessStop) {
    // An event whose rights let nobody set it.
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), nullptr, FALSE};
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;0x00100000;;;WD)", SDDL_REVISION_1,
                                                                       &descriptor, nullptr));
    const Win32::UniqueLocalMemory owner(descriptor);
    attributes.lpSecurityDescriptor = descriptor;
    const Win32::UniqueHandle locked(::CreateEventW(&attributes, TRUE, FALSE, L"Fenwix-Test-Locked"));
    ASSERT_TRUE(locked.valid());
    const DWORD processId = programs.Start(Package(L"App", {}, true, L"Fenwix-Test-Locked"));
    const InstalledPackage package = *Registration(L"App");
    OperationIssues issues;

    PackageLauncher::StopPackage(&package, &issues);

    EXPECT_EQ(IssueTypes(issues), std::vector<std::wstring>{L"shutdown-event-failed"});
    EXPECT_THAT(Narrow(issues.Items()[0].Message.value_or(L"")),
                ::testing::StartsWith("Failed to signal shutdown event for 'App': Failed to open event"));
    EXPECT_EQ(::WaitForSingleObject(locked.get(), 0), WAIT_TIMEOUT);
    EXPECT_FALSE(PackagePrograms::IsRunning(processId));
}

TEST_F(PackageLauncherTest, AnElevatedVirtualizedInstallationEndsTheProgramEverywhereWithoutTheEvent) {
    WriteRegistryDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Fenwix\\Launcher", L"VirtualizedMode", 1);
    executable.emplace(
        Win32::JoinPath(Win32::GetKnownFolderPath(FOLDERID_ProgramFiles), L"Fenwix\\Launcher\\Fenwix.Launcher.exe"));
    administrators.emplace([] { return true; });
    InstalledPackage package;
    package.PackageId = L"App";
    package.InstallDirectory = TestPackageFolder(L"App");
    package.ShutdownEvent = L"Fenwix-Test-Virtualized";
    const std::wstring program = ProgramOf(L"App");
    programs.Install(program, WithEvent(L"Fenwix-Test-Virtualized"));
    const DWORD processId = programs.Start(program);
    OperationIssues issues;
    {
        const RecordedClock clock(10000, 500);
        PackageLauncher::StopPackage(&package, &issues);
    }
    administrators.reset();

    EXPECT_FALSE(PackagePrograms::IsRunning(processId));
    EXPECT_THAT(programs.Record(program), Not(Contains("event")));
    EXPECT_EQ(issues.Count(), 0);
    EXPECT_EQ(
        LogLinesWith("[INFO] Attempting aggressive process termination for 'App' across all user sessions").size(), 1u);
    EXPECT_TRUE(LogLinesWith("Signaled shutdown event").empty());
}

}  // namespace
}  // namespace Fenwix::Launcher::Tests
