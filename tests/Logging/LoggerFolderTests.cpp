#include <gtest/gtest.h>

#include <optional>
#include <shlobj.h>

#include "Launcher/Configuration/LauncherPaths.h"
#include "Launcher/Folders/InstallationTypeDetector.h"
#include "Launcher/Logging/Logger.h"
#include "Launcher/Program.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Support/Seams.h"
#include "Support/TestEnvironment.h"

namespace Fenwix::Launcher::Logging {
namespace {

namespace Paths = Configuration::LauncherPaths;

const std::wstring kLauncherKey = L"SOFTWARE\\Fenwix\\Launcher";

std::wstring ProgramFilesFenwix() {
    return Win32::JoinPath(Win32::GetKnownFolderPath(FOLDERID_ProgramFiles), L"Fenwix");
}

bool HasTodaysLog(const std::wstring& directory) {
    return Win32::FileExists(Win32::JoinPath(directory, Tests::TodaysLogFileName()));
}

enum class Location { ProgramFiles, Elsewhere };
enum class Folder { PerUser, Shared };

struct FolderCase {
    const char* name;
    Location location;
    bool virtualizedSetting;
    std::vector<std::wstring> arguments;
    Folder expected;
};

void PrintTo(const FolderCase& value, std::ostream* out) { *out << value.name; }

class LoggerFolder : public Tests::LauncherStateTest, public ::testing::WithParamInterface<FolderCase> {
protected:
    void SetUp() override {
        LauncherStateTest::SetUp();
        Tests::DeleteTree(ProgramFilesFenwix());
        // The same folder choice the launcher's entry point hands to the logger.
        Logger::SetDefaultDirectoryChoice(&Program::ChooseLogDirectory);
    }
    void TearDown() override {
        Logger::SetDefaultDirectoryChoice(nullptr);
        Tests::DeleteTree(ProgramFilesFenwix());
        executable.reset();
        LauncherStateTest::TearDown();
    }

    std::optional<Tests::Seams::ExecutablePath> executable;
};

TEST_P(LoggerFolder, SharedOnlyForAVirtualizedInstallationInUpdateMode) {
    const FolderCase& test = GetParam();
    if (test.virtualizedSetting) {
        Tests::WriteRegistryDword(HKEY_LOCAL_MACHINE, kLauncherKey, L"VirtualizedMode", 1);
    }
    Tests::LaunchOptions options;
    const Tests::TemporaryDirectory elsewhere;
    options.directory =
        test.location == Location::ProgramFiles ? Win32::JoinPath(ProgramFilesFenwix(), L"Launcher") : elsewhere.Path();
    // Normal mode keeps running once its timer runs; its first lines are written by then.
    const bool normalMode = test.arguments.empty();
    options.timeoutMilliseconds = normalMode ? 10000 : 120000;
    options.timeOutExpected = normalMode;
    const Tests::ProcessResult result = Tests::RunLauncher(test.arguments, options);
    if (!normalMode) {
        ASSERT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitCode, 0u) << result.output;
    }
    EXPECT_EQ(HasTodaysLog(Paths::LogSharedDirectory()), test.expected == Folder::Shared);
    EXPECT_EQ(HasTodaysLog(Paths::LogPerUserDirectory()), test.expected == Folder::PerUser);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, LoggerFolder,
    ::testing::Values(FolderCase{"VirtualizedUpdate", Location::ProgramFiles, true, {L"--update"}, Folder::Shared},
                      FolderCase{"VirtualizedNormal", Location::ProgramFiles, true, {}, Folder::PerUser},
                      FolderCase{"MachineWideUpdate", Location::ProgramFiles, false, {L"--update"}, Folder::PerUser},
                      FolderCase{"PerUserUpdate", Location::Elsewhere, true, {L"--update"}, Folder::PerUser},
                      FolderCase{"VirtualizedByArgument",
                                 Location::ProgramFiles,
                                 false,
                                 {L"--update", L"--virtualized-uninstall"},
                                 Folder::Shared},
                      FolderCase{"ArgumentInOtherCaseIsNotVirtualized",
                                 Location::ProgramFiles,
                                 false,
                                 {L"--update", L"--Virtualized-Uninstall"},
                                 Folder::PerUser}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoggerFolder, AVirtualizedInstallationOutsideUpdateModeLogsPerUser) {
    Tests::WriteRegistryDword(HKEY_LOCAL_MACHINE, kLauncherKey, L"VirtualizedMode", 1);
    executable.emplace(ProgramFilesFenwix() + L"\\Launcher\\Fenwix.Launcher.exe");
    EXPECT_EQ(Logger::GetDefaultLogDirectory(), Paths::LogPerUserDirectory());
}

}  // namespace
}  // namespace Fenwix::Launcher::Logging
