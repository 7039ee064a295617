/*
 * Runs the real launcher executable against a test service while App.One is installed with a test
 * program that records what happens to it. The tests share one pattern: put the package, its
 * registration and the service's answers in place, start the launcher in the background, wait for
 * its normal-mode start-up, then compare the program's record, the launcher's log and the
 * telemetry reports. They cover a start of the installed program, the repair of a missing one, and
 * an update or removal that must first end a running one. The service has to be set up before the
 * launcher starts, because the start-up already asks it what is required.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Fixtures/UpdateFixtures.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/Handles.h"
#include "Support/PackagePrograms.h"

namespace Fenwix::Launcher::Tests {
namespace {

using namespace UpdateFixtures;
using ::testing::Contains;
using ::testing::ElementsAre;

const std::wstring kPackagesKey = L"SOFTWARE\\Fenwix\\Launcher\\Packages";
// The name goes both to the test program and to the package's registration, so the event the
// launcher signals is the one the program waits for.
constexpr wchar_t kShutdownEvent[] = L"Fenwix-Test-EndToEnd-Shutdown";

// Adds one controllable package to the update fixture. The paths are fixed when the fixture is
// built, but nothing is installed until a test calls InstallAppOne, so each test chooses when that
// happens.
class PackageProgramTest : public UpdateServiceTest {
protected:
    // Windows does not let the file of a running executable be deleted, so the programs end before
    // the base class's teardown runs.
    void TearDown() override {
        programs.Stop();
        UpdateServiceTest::TearDown();
    }

    // App.One 1.0 installed below the local application data, its program a copy of the test program
    // that ends when its shutdown event is set.
    void InstallAppOne() {
        // The fixture comes first because it makes the registration and the folder. The test
        // program is then put at the same path that was registered, and the shutdown event is
        // added to that registration.
        InstallFixture(L"app-one-1.0", folder_, L"App.One", L"1.0", program_);
        ProgramBehaviour behaviour;
        behaviour.shutdownEvent = kShutdownEvent;
        programs.Install(program_, behaviour);
        WriteRegistryString(HKEY_CURRENT_USER, kPackagesKey + L"\\App.One", L"ShutdownEvent", kShutdownEvent);
    }

    PackagePrograms programs;
    std::wstring folder_ = TestPackageFolder(L"App.One");
    // Built from folder_, so it must stay declared after it: members are initialised in the order
    // of their declaration.
    std::wstring program_ = Win32::JoinPath(folder_, L"bin\\App.One.exe");
};

TEST_F(PackageProgramTest, NormalModeStartsTheRegisteredProgramInItsFolder) {
    InstallAppOne();
    ServeRequiredPackages({{L"App.One", L"1.0"}});

    const BackgroundProcess launcher(LauncherExecutablePath(), {});
    ASSERT_TRUE(WaitForNormalModeStartUp(launcher)) << ReadTodaysLog();

    // The program writes its process ID and folder to its record, so the record is read only after
    // the "ready" line has shown up.
    ASSERT_TRUE(programs.WaitForRecordLine(program_, "ready"));
    const DWORD processId = programs.RecordedProcessId(program_);
    EXPECT_THAT(programs.Record(program_), Contains("cwd=" + Narrow(Win32::GetDirectoryName(program_))));
    EXPECT_TRUE(PackagePrograms::IsRunning(processId));
    EXPECT_EQ(LogLinesWith("[INFO] Found 1 installed packages").size(), 1u);
    EXPECT_EQ(LogLinesWith("[INFO] Starting package: 'App.One' from '" + Narrow(program_) + "'").size(), 1u);
    // Ties the log to the process: the ID the program recorded for itself must be the one the
    // launcher logged. A count of exactly one also rules out a second start.
    EXPECT_EQ(LogLinesWith("[INFO] Started 'App.One' (PID: " + std::to_string(processId) + ")").size(), 1u);
    EXPECT_TRUE(TelemetryReports().empty()) << "nothing to install, update or remove";
}

TEST_F(PackageProgramTest, AProgramMissingAtStartUpIsUnregisteredAndRepairedAtOnce) {
    InstallAppOne();
    // Only the executable goes. The registration still says 1.0, the same version the service
    // requires, so a comparison of versions alone would find nothing to repair.
    Win32::DeleteFileOrThrow(program_);
    ServePackage({L"App.One", L"1.0", L"app-one-1.0"});
    ServeRequiredPackages({{L"App.One", L"1.0"}});

    const BackgroundProcess launcher(LauncherExecutablePath(), {});
    ASSERT_TRUE(WaitForNormalModeStartUp(launcher)) << ReadTodaysLog();

    EXPECT_EQ(LogLinesWith("[ERROR] Package 'App.One' files missing, triggering re-download").size(), 1u);
    EXPECT_TRUE(Win32::DirectoryExists(folder_)) << "its folder stays";
    // The start-up's update installs it again over its folder; the repair after it finds nothing left
    // to do.
    EXPECT_EQ(LogLinesWith("[INFO] Updates complete: 1 installed").size(), 1u);
    EXPECT_EQ(LogLinesWith("[INFO] All packages up to date").size(), 1u);
    const auto reports = TelemetryReports();
    // One report for the whole run shows that the repair pass did not install the package a second
    // time.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].value("operationType", ""), "package-install");
    EXPECT_EQ(reports[0].value("level", ""), "info");
    EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, kPackagesKey + L"\\App.One", L"Version"), L"1.0");
}

// One row of the table: what the service requires and offers, and what the single report and the
// package folder must look like afterwards.
struct StopFirstCase {
    std::string name;
    std::vector<RequiredPackage> required;
    std::vector<OfferedPackage> offered;
    std::string operationType;
    std::string level;
    std::vector<std::string> issues;
    // The line that must come after the program's stop.
    std::string laterLine;
    // An update works inside the existing folder, so it stays; a removal deletes it.
    bool folderKept;
};

class StopFirst : public PackageProgramTest, public ::testing::WithParamInterface<StopFirstCase> {};

TEST_P(StopFirst, AnUpdateOrRemovalStopsTheRunningProgramThroughItsEventFirst) {
    const StopFirstCase& c = GetParam();
    InstallAppOne();
    // The test starts the program itself, so it is already running when the launcher begins its
    // first update pass.
    const DWORD processId = programs.Start(program_);
    // Watching begins while the process is alive, so that its exit code can still be asked for
    // after it has ended.
    programs.Watch(processId);
    for (const auto& package : c.offered) {
        ServePackage(package);
    }
    ServeRequiredPackages(c.required);

    const BackgroundProcess launcher(LauncherExecutablePath(), {});
    ASSERT_TRUE(WaitForNormalModeStartUp(launcher)) << ReadTodaysLog();

    const auto record = programs.Record(program_);
    EXPECT_THAT(std::vector<std::string>(std::find(record.begin(), record.end(), "ready") + 1, record.end()),
                ElementsAre("event"))
        << "stopped by its event, and not started again";
    ASSERT_TRUE(programs.ExitCode(processId).has_value());
    EXPECT_EQ(*programs.ExitCode(processId), 0u) << "it ended by itself, nothing was killed";
    const std::string log = ReadTodaysLog();
    const auto stopped = log.find("[INFO] Package 'App.One' exited after shutdown event signal\r\n");
    ASSERT_NE(stopped, std::string::npos) << log;
    EXPECT_NE(log.find("[INFO] Signaled shutdown event '" + Narrow(kShutdownEvent) + "' for 'App.One'\r\n"),
              std::string::npos);
    EXPECT_GT(log.find(c.laterLine), stopped) << "the program is stopped before the files are touched";
    EXPECT_EQ(Win32::DirectoryExists(folder_), c.folderKept);
    const auto reports = TelemetryReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].value("operationType", ""), c.operationType);
    EXPECT_EQ(reports[0].value("level", ""), c.level);
    EXPECT_EQ(IssueTypes(reports[0]), c.issues);
}

// Requiring nothing makes the installed App.One superfluous, which leads to its removal; requiring
// and offering 2.0 leads to an update over 1.0. The row's name becomes part of the test's name, so
// it must be unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Operations, StopFirst,
    ::testing::Values(
        StopFirstCase{
            "Removal", {}, {}, "package-removal", "info", {}, "[INFO] Removed installation directory: '", false},
        StopFirstCase{"Update",
                      {{L"App.One", L"2.0"}},
                      {{L"App.One", L"2.0", L"app-one-2.0"}},
                      "package-update",
                      "info",
                      {},
                      "[INFO] Updated 'App.One' to v2.0 (2 files updated, 1 unchanged)",
                      true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace Fenwix::Launcher::Tests
