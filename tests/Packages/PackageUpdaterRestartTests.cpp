/*
 * Checks whether the installed version of a program runs again after its update has failed. Each
 * case installs 1.0 through a real cycle, optionally starts the program, blocks a changed file and
 * runs a second cycle that offers 2.0. The outcome is read from the error report, the
 * registration, the process ids and the log. A restart needs both a program that ran before and a
 * cycle that may start programs.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Launcher/Packages/PackageUpdater.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Packages/InstallerTestSupport.h"

namespace Fenwix::Launcher::Tests {
namespace {

using namespace UpdateFixtures;
using namespace InstallerSupport;

struct FailedUpdateCase {
    std::string name;
    bool runningBefore;
    // As normal mode runs the cycle (true) or update mode (false).
    bool restartAfterInstall;
    bool runningAfter;
};

// App.Prog 1.0 is installed; its update to 2.0 is blocked by another program holding the one file
// that changes, after the update stopped the program.
class FailedUpdateRestart : public InstallerTest, public ::testing::WithParamInterface<FailedUpdateCase> {
protected:
    void TearDown() override {
        programs_.Stop();
        InstallerTest::TearDown();
    }

    PackagePrograms programs_;
    // The order of these two members matters, since the second is built from the first.
    const std::wstring folder_ = TestPackageFolder(L"App.Prog");
    const std::wstring program_ = Win32::JoinPath(folder_, L"bin\\App.Prog.exe");
};

TEST_P(FailedUpdateRestart, TheInstalledVersionRunsAgainWhenItRanBeforeAndTheCycleStartsPrograms) {
    const FailedUpdateCase& c = GetParam();
    RunCycle({L"App.Prog", L"1.0", L"app-prog-1.0"});
    ASSERT_EQ(Registration(L"App.Prog").value_or(Packages::Models::InstalledPackage{}).Version, L"1.0");
    programs_.Track(program_);
    // Zero stands for no earlier process.
    DWORD before = 0;
    if (c.runningBefore) {
        before = programs_.Start(program_);
        programs_.Watch(before);
    }
    // Held to the end of the test, so the file stays blocked for the whole second cycle.
    const HeldFile held(Win32::JoinPath(folder_, L"data\\version.txt"), L"read");
    ASSERT_TRUE(held.Holding());
    // Clears what the first cycle left at the service, so that the single report read below
    // belongs to the failed update.
    TestService::Reset();
    ServePackage({L"App.Prog", L"2.0", L"app-prog-2.0"});
    ServeRequiredPackages({{L"App.Prog", L"2.0"}});

    Packages::PackageUpdater::CheckAndApplyUpdates(c.restartAfterInstall, false);

    const auto report = OnlyReport();
    EXPECT_EQ(report.value("level", ""), "error") << "the update failed, whatever runs now";
    EXPECT_THAT(IssueTypes(report), ::testing::IsSupersetOf({"package-update-blocked", "package-installation-failed"}));
    EXPECT_EQ(Registration(L"App.Prog").value_or(Packages::Models::InstalledPackage{}).Version, L"1.0");
    if (c.runningBefore) {
        EXPECT_TRUE(programs_.ExitCode(before).has_value()) << "stopped for the update";
    }
    // The record may still show the old process, so the id must differ from the earlier one and
    // also belong to a live process.
    const auto startedAgain = [&] {
        const DWORD latest = programs_.RecordedProcessId(program_);
        return latest != before && PackagePrograms::IsRunning(latest);
    };
    // An expected restart is polled for up to 20 seconds because the program needs time to record
    // itself. When none is expected, one look after the cycle has returned is enough.
    EXPECT_EQ(c.runningAfter ? WaitUntil(startedAgain, 20000) : startedAgain(), c.runningAfter);
    EXPECT_EQ(LogLinesWith("[INFO] Starting the installed version of 'App.Prog' again after the failed update").size(),
              c.runningAfter ? 1u : 0u);
    // The blocked file still has the content of 1.0, in line with the registration.
    EXPECT_EQ(ReadBinaryFile(Win32::JoinPath(folder_, L"data\\version.txt")), "1.0\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedUpdateRestart,
                         ::testing::Values(FailedUpdateCase{"RunningInNormalMode", true, true, true},
                                           // A program that was not running is not started by a failure.
                                           FailedUpdateCase{"NotRunningInNormalMode", false, true, false},
                                           // Update mode starts no program, after a failure neither.
                                           FailedUpdateCase{"RunningInUpdateMode", true, false, false}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace Fenwix::Launcher::Tests
