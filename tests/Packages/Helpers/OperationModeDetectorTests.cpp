/*
 * Checks how the operation mode follows from the executable's own name and its arguments. The
 * table hands both to DetermineOperationMode, and one further test asks GetCurrentOperationMode
 * about the running test program. The rows expect a fixed precedence: an executable named
 * Uninstall wins over the arguments, then comes --update, then --virtualized-uninstall, and
 * otherwise the mode is Normal.
 */
#include <gtest/gtest.h>

#include "Launcher/Packages/Helpers/OperationModeDetector.h"
#include "Support/TestEnvironment.h"

namespace Fenwix::Launcher::Packages::Helpers {
namespace {

struct ModeCase {
    const wchar_t* executable;
    std::vector<std::wstring> arguments;  // after the program's own path
    OperationMode expected;
};

void PrintTo(const ModeCase& value, std::ostream* out) {
    *out << Tests::Narrow(value.executable);
    for (const auto& argument : value.arguments) {
        *out << " " << Tests::Narrow(argument);
    }
}

class OperationModeRules : public ::testing::TestWithParam<ModeCase> {};

TEST_P(OperationModeRules, FirstMatchingRuleWins) {
    // The path goes in twice, on its own and as the first element, because a real command line
    // starts with the program.
    std::vector<std::wstring> commandLine{GetParam().executable};
    commandLine.insert(commandLine.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    EXPECT_EQ(OperationModeDetector::DetermineOperationMode(GetParam().executable, commandLine), GetParam().expected);
}

constexpr const wchar_t* kLauncher = L"C:\\Program Files\\Fenwix\\Launcher\\Fenwix.Launcher.exe";

// The order of the arguments does not decide: --virtualized-uninstall followed by --update gives
// Update. An option must match as a whole but in whatever case, so --UPDATE counts while
// --update=1 does not. Only the last extension of the file name is ignored, so UNINSTALL matches,
// Uninstall.old.exe does not, and a folder called Uninstall has no effect.
INSTANTIATE_TEST_SUITE_P(
    Cases, OperationModeRules,
    ::testing::Values(ModeCase{kLauncher, {}, OperationMode::Normal},
                      ModeCase{kLauncher, {L"--update"}, OperationMode::Update},
                      ModeCase{kLauncher, {L"--UPDATE"}, OperationMode::Update},
                      ModeCase{kLauncher, {L"--virtualized-uninstall"}, OperationMode::VirtualizedUninstall},
                      ModeCase{kLauncher, {L"--Virtualized-Uninstall"}, OperationMode::VirtualizedUninstall},
                      ModeCase{kLauncher, {L"--virtualized-uninstall", L"--update"}, OperationMode::Update},
                      ModeCase{kLauncher, {L"--help", L"--update"}, OperationMode::Update},
                      ModeCase{kLauncher, {L"--update=1"}, OperationMode::Normal},
                      ModeCase{kLauncher, {L"/update"}, OperationMode::Normal},
                      ModeCase{kLauncher, {L"update"}, OperationMode::Normal},
                      ModeCase{L"C:\\Apps\\Uninstall.exe", {}, OperationMode::Uninstall},
                      ModeCase{L"C:\\Apps\\uninstall.exe", {L"--update"}, OperationMode::Uninstall},
                      ModeCase{L"C:\\Apps\\UNINSTALL", {L"--virtualized-uninstall"}, OperationMode::Uninstall},
                      ModeCase{L"C:\\Apps\\Uninstall.old.exe", {}, OperationMode::Normal},
                      ModeCase{L"C:\\Uninstall\\Fenwix.Launcher.exe", {}, OperationMode::Normal},
                      ModeCase{L"", {L"--update"}, OperationMode::Update}, ModeCase{L"", {}, OperationMode::Normal}));

TEST(OperationModeDetector, TheTestProgramRunsInNormalMode) {
    EXPECT_EQ(OperationModeDetector::GetCurrentOperationMode(), OperationMode::Normal);
}

}  // namespace
}  // namespace Fenwix::Launcher::Packages::Helpers
