#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Launcher/Configuration/LauncherPaths.h"
#include "Launcher/Program.h"
#include "Launcher/Win32/FileSystem.h"
#include "Support/TestEnvironment.h"

namespace Fenwix::Launcher::Tests {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// Compared line by line and in order, including the empty lines, so any change to the help text
// has to be repeated here.
const std::vector<std::string> kHelpLines = {
    "Fenwix Launcher - Application package manager and launcher",
    "",
    "Options:",
    "  --help              Show this help information",
    "  --version           Show version information",
    "  --update            Run in update mode (for virtualized environments)",
    "  --start-for-users   Start launcher in all active user sessions (requires SYSTEM)",
    "",
    "Without arguments, the launcher runs in normal mode with periodic updates.",
    "",
    "Uninstall mode:",
    "  To run in uninstall mode, rename the executable to 'Uninstall.exe'",
};

class ProgramEntry : public LauncherStateTest {};

struct PrintingCase {
    std::vector<std::wstring> arguments;
    std::vector<std::string> expectedLines;
};

class PrintingArguments : public ProgramEntry, public ::testing::WithParamInterface<PrintingCase> {};

// An unknown argument also exits with zero, so the printed lines are what tells these cases apart.
TEST_P(PrintingArguments, PrintExactlyTheirLinesAndExitWithZero) {
    const ProcessResult run = RunLauncher(GetParam().arguments);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_THAT(SplitLines(run.output), ElementsAreArray(GetParam().expectedLines));
}

// Case does not matter, and an unknown argument is echoed in lower case: --Bogus-ARG is printed as
// --bogus-arg. An empty argument counts as an unknown one, not as no argument.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, PrintingArguments,
    ::testing::Values(PrintingCase{{L"--help"}, kHelpLines}, PrintingCase{{L"--HELP"}, kHelpLines},
                      PrintingCase{{L"--Help", L"--update"}, kHelpLines},
                      PrintingCase{{L"--version"}, {"Fenwix Launcher version 1.0.0.30"}},
                      PrintingCase{{L"--Bogus-ARG"},
                                   {"Unknown argument: --bogus-arg", "Use --help for usage information."}},
                      PrintingCase{{L""}, {"Unknown argument: ", "Use --help for usage information."}},
                      PrintingCase{{L"help"}, {"Unknown argument: help", "Use --help for usage information."}}));

TEST_F(ProgramEntry, OnlyTheFirstArgumentChoosesTheMode) {
    const ProcessResult run = RunLauncher({L"--update", L"--help"});
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_THAT(run.output, Not(HasSubstr("Options:")));
    EXPECT_THAT(ReadTodaysLog(), HasSubstr("[INFO] Starting launcher in update mode\r\n"));
}

TEST_F(ProgramEntry, AnExecutableNamedUninstallInAnyCaseRunsTheUninstaller) {
    for (const std::wstring name : {L"UNINSTALL.EXE", L"Uninstall.exe"}) {
        ClearLauncherState();
        const ProcessResult run = RunLauncher({L"--help"}, LaunchOptions{name});
        EXPECT_THAT(run.output, Not(HasSubstr("Options:"))) << Narrow(name);
        const auto logs =
            Win32::ListDirectory(Configuration::LauncherPaths::TempApplicationDirectory(), L"uninstall-launcher-*.log");
        EXPECT_EQ(logs.size(), 1u) << Narrow(name);
    }
}

TEST_F(ProgramEntry, OnlyTheLastExtensionIsRemovedBeforeTheUninstallTest) {
    // Removing one extension leaves "Uninstall.old", which is not the uninstall name, so --help
    // works as usual. Removing both would start the uninstaller.
    const ProcessResult run = RunLauncher({L"--help"}, LaunchOptions{L"Uninstall.old.exe"});
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_THAT(SplitLines(run.output), ElementsAreArray(kHelpLines));
}

struct ParseCase {
    std::vector<std::wstring> arguments;
    Program::ParseResult expected;
};

class ArgumentParsing : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ArgumentParsing, SetsAtMostOneFlag) {
    EXPECT_EQ(Program::ParseCommandLineArguments(GetParam().arguments), GetParam().expected);
}

// The first flag is set for --version and also for the unknown --updates, which shows that names
// are matched whole and not by prefix. When two known arguments are given, only the first sets its
// flag.
INSTANTIATE_TEST_SUITE_P(Flags, ArgumentParsing,
                         ::testing::Values(ParseCase{{}, {false, false, false}},
                                           ParseCase{{L"--UPDATE"}, {false, true, false}},
                                           ParseCase{{L"--Start-For-Users", L"--update"}, {false, false, true}},
                                           ParseCase{{L"--version"}, {true, false, false}},
                                           ParseCase{{L"--updates"}, {true, false, false}}));

}  // namespace
}  // namespace Fenwix::Launcher::Tests
