/*
 * Runs the launcher in its start-for-users mode and checks the exit code, the log and the requests
 * the test service received. One test lets the pass go through and finish with no session started;
 * the other sets the machine-wide switch and expects the mode to stop before the pass begins. Both
 * must end with exit code 0 and send nothing.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Support/LauncherServiceTest.h"

namespace Fenwix::Launcher::Tests {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Ends with the line break, so it matches only when nothing follows "skipping" on that line.
constexpr char kSkipped[] =
    "[INFO] Start-for-users disabled via registry (HKLM\\SOFTWARE\\Fenwix\\Launcher\\DisableStartForUsers=1), "
    "skipping\r\n";

class StartForUsersRun : public LauncherServiceTest {
protected:
    // The launcher is pointed at the test service even though no request is expected: a report
    // sent by mistake would then arrive there and fail the test.
    void SetUp() override {
        LauncherServiceTest::SetUp();
        PointApiBaseUriToService();
    }
};

// Wine lists no session, so the pass starts nobody; the seam tests show the sessions themselves.
TEST_F(StartForUsersRun, APassOverTheSessionsEndsWithZeroAndSendsNothing) {
    // The mixed case is deliberate input: the mode must be recognised whatever the case of its
    // letters.
    const ProcessResult run = RunLauncher({L"--START-for-users"});

    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    const std::string log = ReadTodaysLog();
    EXPECT_THAT(log, HasSubstr("[INFO] Starting launcher for all active user sessions\r\n"));
    EXPECT_THAT(log, HasSubstr("[INFO] Launcher start completed: 0 sessions started, 0 failed\r\n"));
    EXPECT_THAT(log, Not(HasSubstr("[ERROR]")));
    EXPECT_TRUE(TestService::Requests().empty()) << "no report in this mode, not even the first-start one";
}

TEST_F(StartForUsersRun, TheMachineSettingSwitchesTheModeOff) {
    SetMachineSetting(L"DisableStartForUsers", 1);

    const ProcessResult run = RunLauncher({L"--start-for-users"});

    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    const std::string log = ReadTodaysLog();
    EXPECT_THAT(log, HasSubstr(kSkipped));
    EXPECT_THAT(log, Not(HasSubstr("Starting launcher for all active user sessions")));
    EXPECT_TRUE(TestService::Requests().empty());
}

}  // namespace
}  // namespace Fenwix::Launcher::Tests
