#include <gtest/gtest.h>

#include "Launcher/Configuration/OperationModeDetector.h"
#include "Support/TestEnvironment.h"

namespace Fenwix::Launcher::Configuration {
namespace {

struct ModeCase {
    const wchar_t* executable;
    std::vector<std::wstring> arguments;  // after the program's own path
    Models::OperationMode expected;
};

void PrintTo(const ModeCase& value, std::ostream* out) {
    *out << Tests::Narrow(value.executable);
    for (const auto& argument : value.arguments) {
        *out << " " << Tests::Narrow(argument);
    }
}

class OperationModeRules : public ::testing::TestWithParam<ModeCase> {};

TEST_P(OperationModeRules, FirstMatchingRuleWins) {
    std::vector<std::wstring> commandLine{GetParam().executable};
    commandLine.insert(commandLine.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    EXPECT_EQ(Configuration::OperationModeDetector::DetermineOperationMode(GetParam().executable, commandLine),
              GetParam().expected);
}

constexpr const wchar_t* kLauncher = L"C:\\Program Files\\Fenwix\\Launcher\\Fenwix.Launcher.exe";

INSTANTIATE_TEST_SUITE_P(
    Cases, OperationModeRules,
    ::testing::Values(ModeCase{kLauncher, {}, Models::OperationMode::Normal},
                      ModeCase{kLauncher, {L"--update"}, Models::OperationMode::Update},
                      ModeCase{kLauncher, {L"--UPDATE"}, Models::OperationMode::Update},
                      ModeCase{kLauncher, {L"--virtualized-uninstall"}, Models::OperationMode::VirtualizedUninstall},
                      ModeCase{kLauncher, {L"--Virtualized-Uninstall"}, Models::OperationMode::VirtualizedUninstall},
                      ModeCase{kLauncher, {L"--virtualized-uninstall", L"--update"}, Models::OperationMode::Update},
                      ModeCase{kLauncher, {L"--help", L"--update"}, Models::OperationMode::Update},
                      ModeCase{kLauncher, {L"--update=1"}, Models::OperationMode::Normal},
                      ModeCase{kLauncher, {L"/update"}, Models::OperationMode::Normal},
                      ModeCase{kLauncher, {L"update"}, Models::OperationMode::Normal},
                      ModeCase{L"C:\\Apps\\Uninstall.exe", {}, Models::OperationMode::Uninstall},
                      ModeCase{L"C:\\Apps\\uninstall.exe", {L"--update"}, Models::OperationMode::Uninstall},
                      ModeCase{L"C:\\Apps\\UNINSTALL", {L"--virtualized-uninstall"}, Models::OperationMode::Uninstall},
                      ModeCase{L"C:\\Apps\\Uninstall.old.exe", {}, Models::OperationMode::Normal},
                      ModeCase{L"C:\\Uninstall\\Fenwix.Launcher.exe", {}, Models::OperationMode::Normal},
                      ModeCase{L"", {L"--update"}, Models::OperationMode::Update},
                      ModeCase{L"", {}, Models::OperationMode::Normal}));

TEST(OperationModeDetector, TheTestProgramRunsInNormalMode) {
    EXPECT_EQ(Configuration::OperationModeDetector::GetCurrentOperationMode(), Models::OperationMode::Normal);
}

}  // namespace
}  // namespace Fenwix::Launcher::Configuration
