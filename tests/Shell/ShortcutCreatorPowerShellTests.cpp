#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "Launcher/Base/Errors.h"
#include "Launcher/Shell/ShortcutCreatorPowerShell.h"
#include "Launcher/Shell/StartMenuManager.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/Handles.h"
#include "Support/Seams.h"
#include "Support/ShortcutTestSupport.h"

namespace Fenwix::Launcher::Shell {
namespace {

using namespace Tests;

// The stand-in PowerShell (tests/Tools/PowerShellStandIn.cpp) as "powershell.exe" in a folder of its
// own, where it records what it got and reads what to do.
class PowerShellStandIn {
public:
    explicit PowerShellStandIn(const std::wstring& folder) : folder_(folder) {
        Win32::CreateDirectories(folder_);
        EXPECT_TRUE(::CopyFileW(Win32::JoinPath(TestBinaryDirectory(), L"PowerShellStandIn.exe").c_str(),
                                Path().c_str(), FALSE));
    }
    [[nodiscard]] std::wstring Path() const { return Win32::JoinPath(folder_, L"powershell.exe"); }
    void Set(std::wstring_view name, std::string_view content) const {
        Win32::WriteFile(Win32::JoinPath(folder_, name), content);
    }
    [[nodiscard]] bool Ran() const { return Win32::FileExists(Win32::JoinPath(folder_, L"command-line.txt")); }
    [[nodiscard]] std::wstring CommandLine() const {
        return Widen(Win32::ReadFile(Win32::JoinPath(folder_, L"command-line.txt")));
    }
    [[nodiscard]] std::string StandardInput() const { return Win32::ReadFile(Win32::JoinPath(folder_, L"stdin.txt")); }
    // Ends the stand-in if it still runs (a creator that stopped reading its output would leave it
    // blocked on a full pipe).
    void KillIfRunning() const {
        const std::wstring pidFile = Win32::JoinPath(folder_, L"pid.txt");
        if (!Win32::FileExists(pidFile)) {
            return;
        }
        const Win32::UniqueHandle process(
            ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, std::stoul(Win32::ReadFile(pidFile))));
        if (process) {
            ::TerminateProcess(process.get(), 99);
            ::WaitForSingleObject(process.get(), 10000);
        }
    }

private:
    std::wstring folder_;
};

class PowerShellCreatorTest : public ShortcutTest {
protected:
    void SetUp() override {
        ShortcutTest::SetUp();
        powerShell_.emplace(standIn_.Path());
    }
    void TearDown() override {
        powerShell_.reset();
        ShortcutTest::TearDown();
    }

    // Runs the creator on a worker thread; a creator still busy after two minutes has stopped reading
    // the stand-in's output, so the stand-in is ended and the test fails instead of hanging.
    template <class Action>
    void RunGuarded(Action&& action) {
        auto running = std::async(std::launch::async, std::forward<Action>(action));
        if (running.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
            ADD_FAILURE() << "the creator did not return while PowerShell wrote its output";
            standIn_.KillIfRunning();
        }
        running.get();
    }

    PowerShellStandIn standIn_{sandbox_.File(L"PowerShell")};
    std::optional<Seams::PowerShellPath> powerShell_;
};

// --- Every quote character PowerShell knows, in the name and in the program's folder ---

struct QuotedName {
    std::string label;
    std::wstring name;
    // The name as it must stand inside the script's single-quoted literal.
    std::wstring inScript;
};

void PrintTo(const QuotedName& quoted, std::ostream* out) { *out << quoted.label; }

class PowerShellQuoting : public PowerShellCreatorTest, public ::testing::WithParamInterface<QuotedName> {};

// A folder name holding single-quote characters, and how the script must carry it. (U+201B is left to
// the names: Wine's shell link keeps a target path only in the ANSI code page, which lacks it.)
const std::wstring kQuotedFolder = L"Bob's \u2018Tools\u2019 \u201Ax";
const std::wstring kQuotedFolderInScript = L"Bob''s \u2018\u2018Tools\u2019\u2019 \u201A\u201Ax";

TEST_P(PowerShellQuoting, ScriptCarriesEveryValueAsALiteralAndTheShortcutHasExactlyThatName) {
    const QuotedName& quoted = GetParam();
    SetMachineSetting(L"UsePowerShellShortcuts", 1);
    const std::wstring program = MakeProgram(kQuotedFolder + L"\\tool.exe");
    const std::wstring programs = UserProgramsFolder();
    ASSERT_EQ(programs.find_first_of(L"'\"\u2018\u2019\u201A\u201B"), std::wstring::npos);
    const std::wstring folderInScript = sandbox_.Path() + L"\\" + kQuotedFolderInScript;
    const std::wstring programInScript = folderInScript + L"\\tool.exe";

    Shell::StartMenuManager::CreateOrUpdateShortcut(quoted.name, program, issues_);

    ASSERT_TRUE(standIn_.Ran());
    std::wstring script = L"$shell = New-Object -ComObject 'WScript.Shell'\r\n";
    script += L"$shortcut = $shell.CreateShortcut('" + programs + L"\\" + quoted.inScript + L".lnk')\r\n";
    script += L"$shortcut.TargetPath = '" + programInScript + L"'\r\n";
    script += L"$shortcut.WorkingDirectory = '" + folderInScript + L"'\r\n";
    script += L"$shortcut.IconLocation = '" + programInScript + L",0'\r\n";
    script += L"$shortcut.Save()";
    EXPECT_EQ(standIn_.CommandLine(),
              L"\"" + standIn_.Path() + L"\" -NoProfile -ExecutionPolicy Bypass -Command \"" + script + L"\"");
    EXPECT_EQ(standIn_.StandardInput(), "") << "standard input is at its end at once";
    const std::wstring shortcut = Win32::JoinPath(programs, quoted.name + L".lnk");
    ASSERT_TRUE(Win32::FileExists(shortcut));
    EXPECT_EQ(ReadShortcut(shortcut), ShortcutTo(program));
    EXPECT_EQ(IssueTexts(issues_), std::vector<std::string>{});
    EXPECT_EQ(LogLinesWith("[INFO] Using PowerShell shortcut creator (UsePowerShellShortcuts=1)").size(), 1u);
    EXPECT_EQ(
        LogLinesWith("[INFO] Created Start Menu shortcut '" + Narrow(quoted.name) + "' at '" + Narrow(shortcut) + "'")
            .size(),
        1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PowerShellQuoting,
    ::testing::Values(QuotedName{"Apostrophe", L"FenwixTest O'Brien", L"FenwixTest O''Brien"},
                      QuotedName{"LeftQuotationMark", L"FenwixTest \u2018Left", L"FenwixTest \u2018\u2018Left"},
                      QuotedName{"RightQuotationMark", L"FenwixTest Bob\u2019s", L"FenwixTest Bob\u2019\u2019s"},
                      QuotedName{"LowQuotationMark", L"FenwixTest \u201ALow", L"FenwixTest \u201A\u201ALow"},
                      QuotedName{"ReversedQuotationMark", L"FenwixTest \u201BHigh", L"FenwixTest \u201B\u201BHigh"},
                      QuotedName{"QuotesThatWouldEndTheLiteral", L"FenwixTest ');Remove-Item -Recurse ~;('",
                                 L"FenwixTest '');Remove-Item -Recurse ~;(''"},
                      QuotedName{"EveryQuoteInARow", L"FenwixTestVendor\\'\u2018\u2019\u201A\u201B$(calc)`",
                                 L"FenwixTestVendor\\''\u2018\u2018\u2019\u2019\u201A\u201A\u201B\u201B$(calc)`"}),
    [](const auto& info) { return info.param.label; });

// --- A PowerShell that fails ---

struct FailingRun {
    std::string label;
    std::string standardError;
    std::string exitCode;
    std::wstring expectedMessage;
};

void PrintTo(const FailingRun& run, std::ostream* out) { *out << run.label; }

class FailingPowerShell : public PowerShellCreatorTest, public ::testing::WithParamInterface<FailingRun> {};

TEST_P(FailingPowerShell, RaisesTheExitCodeAndTheStartOfTheErrorOutput) {
    const FailingRun& run = GetParam();
    standIn_.Set(L"stderr.txt", run.standardError);
    standIn_.Set(L"stdout.txt", "normal output is not part of the error");
    standIn_.Set(L"exit-code.txt", run.exitCode);
    const std::wstring program = MakeProgram(L"tool.exe");
    const std::wstring shortcut = sandbox_.File(L"Tool.lnk");
    std::wstring message;

    RunGuarded([&] {
        message = MessageOf<Base::InvalidOperationError>(
            [&] { Shell::ShortcutCreatorPowerShell::CreateShortcut(shortcut, program, sandbox_.Path(), program, 0); });
    });

    EXPECT_EQ(message, run.expectedMessage);
    EXPECT_FALSE(Win32::FileExists(shortcut));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailingPowerShell,
    ::testing::Values(FailingRun{"ShortErrorText", "Access is denied.\r\n", "1",
                                 L"PowerShell exited with code 1: Access is denied.\r\n"},
                      FailingRun{"NoErrorText", "", "5", L"PowerShell exited with code 5: "},
                      FailingRun{"NegativeCode", "crashed", "-1", L"PowerShell exited with code -1: crashed"},
                      FailingRun{"ErrorTextOf500Characters", std::string(500, 'e'), "1",
                                 L"PowerShell exited with code 1: " + std::wstring(500, L'e')},
                      FailingRun{"ErrorTextOf700Characters", std::string(600, 'a') + std::string(100, 'b'), "1",
                                 L"PowerShell exited with code 1: " + std::wstring(497, L'a') + L"..."},
                      // Far more than a pipe holds: a creator that waited before reading would never return.
                      FailingRun{"FloodOfErrorText", std::string(8 * 1024 * 1024, 'f'), "3",
                                 L"PowerShell exited with code 3: " + std::wstring(497, L'f') + L"..."}),
    [](const auto& info) { return info.param.label; });

TEST_F(PowerShellCreatorTest, SuccessWithoutAShortcutFileIsAFailure) {
    standIn_.Set(L"no-shortcut.txt", "");
    const std::wstring program = MakeProgram(L"tool.exe");
    const std::wstring shortcut = sandbox_.File(L"Tool.lnk");

    const std::wstring message = MessageOf<Base::InvalidOperationError>(
        [&] { Shell::ShortcutCreatorPowerShell::CreateShortcut(shortcut, program, sandbox_.Path(), program, 0); });

    EXPECT_TRUE(standIn_.Ran());
    EXPECT_EQ(message, L"PowerShell exited with code 0 but left no shortcut at '" + shortcut + L"'");
}

TEST_F(PowerShellCreatorTest, ValueThatTheCommandLineCannotCarryIsRefusedBeforeStarting) {
    const std::wstring shortcut = sandbox_.File(L"Tool.lnk");

    for (const std::wstring& target : {std::wstring(L"C:\\a\" -Command \"evil"), std::wstring(L"C:\\a\0b", 6)}) {
        const std::wstring message = MessageOf<Base::ArgumentError>(
            [&] { Shell::ShortcutCreatorPowerShell::CreateShortcut(shortcut, target, sandbox_.Path(), target, 0); });
        EXPECT_TRUE(message.starts_with(L"The value '")) << Narrow(message);
    }
    EXPECT_FALSE(standIn_.Ran());
}

TEST_F(PowerShellCreatorTest, FailureThroughTheStartMenuIsRecordedWithTheFullMessage) {
    SetMachineSetting(L"UsePowerShellShortcuts", 1);
    standIn_.Set(L"stderr.txt", "New-Object : Cannot create the COM object.\r\n");
    standIn_.Set(L"exit-code.txt", "1");
    const std::wstring program = MakeProgram(L"tool.exe");

    Shell::StartMenuManager::CreateOrUpdateShortcut(L"FenwixTest App", program, issues_);

    const std::wstring message =
        L"Failed to create Start Menu shortcut for 'FenwixTest App': InvalidOperationException: "
        L"PowerShell exited with code 1: New-Object : Cannot create the COM object.";
    EXPECT_EQ(IssueTexts(issues_), std::vector<std::string>{"shortcut-creation-failed: " + Narrow(message)});
    EXPECT_EQ(LogLinesWith("[ERROR] " + Narrow(message)).size(), 1u);
    EXPECT_TRUE(LogLinesWith("Created Start Menu shortcut").empty());
    EXPECT_FALSE(Win32::FileExists(Win32::JoinPath(UserProgramsFolder(), L"FenwixTest App.lnk")));
}

// --- Where PowerShell is taken from ---

// Puts the stand-in in place of the system's powershell.exe for the life of the object, and puts the
// system's copy back afterwards.
class SystemPowerShellReplaced {
public:
    SystemPowerShellReplaced()
        : folder_(Win32::JoinPath(Win32::GetKnownFolderPath(FOLDERID_System), L"WindowsPowerShell\\v1.0")),
          original_(Win32::JoinPath(folder_, L"powershell.exe")),
          saved_(Win32::JoinPath(folder_, L"powershell.exe.fenwix-test")) {
        hadOriginal_ = Win32::FileExists(original_);
        if (hadOriginal_) {
            EXPECT_TRUE(::MoveFileExW(original_.c_str(), saved_.c_str(), MOVEFILE_REPLACE_EXISTING));
        }
        standIn_.emplace(folder_);
    }
    ~SystemPowerShellReplaced() {
        for (const auto* name : {L"powershell.exe", L"pid.txt", L"command-line.txt", L"stdin.txt"}) {
            ::DeleteFileW(Win32::JoinPath(folder_, name).c_str());
        }
        if (hadOriginal_) {
            ::MoveFileExW(saved_.c_str(), original_.c_str(), MOVEFILE_REPLACE_EXISTING);
        }
    }
    SystemPowerShellReplaced(const SystemPowerShellReplaced&) = delete;
    SystemPowerShellReplaced& operator=(const SystemPowerShellReplaced&) = delete;
    [[nodiscard]] const PowerShellStandIn& StandIn() const { return *standIn_; }

private:
    std::wstring folder_;
    std::wstring original_;
    std::wstring saved_;
    bool hadOriginal_ = false;
    std::optional<PowerShellStandIn> standIn_;
};

// Restores the current folder at the end of the scope.
class CurrentFolder {
public:
    explicit CurrentFolder(const std::wstring& folder) {
        wchar_t buffer[MAX_PATH * 4];
        saved_.assign(buffer, ::GetCurrentDirectoryW(MAX_PATH * 4, buffer));
        EXPECT_TRUE(::SetCurrentDirectoryW(folder.c_str()));
    }
    ~CurrentFolder() { ::SetCurrentDirectoryW(saved_.c_str()); }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

private:
    std::wstring saved_;
};

TEST_F(PowerShellCreatorTest, RunsThePowerShellOfTheSystemFolderNeverOneOfTheCurrentFolder) {
    powerShell_.reset();
    const SystemPowerShellReplaced system;
    // A powershell.exe in the current folder, which a search by name would find first.
    const CurrentFolder current(Win32::GetDirectoryName(standIn_.Path()));
    SetMachineSetting(L"UsePowerShellShortcuts", 1);
    const std::wstring program = MakeProgram(L"tool.exe");

    Shell::StartMenuManager::CreateOrUpdateShortcut(L"FenwixTest App", program, issues_);

    EXPECT_EQ(IssueTexts(issues_), std::vector<std::string>{});
    ASSERT_TRUE(system.StandIn().Ran());
    EXPECT_TRUE(system.StandIn().CommandLine().starts_with(L"\"" + system.StandIn().Path() + L"\" -NoProfile "));
    EXPECT_FALSE(standIn_.Ran());
    EXPECT_TRUE(Win32::FileExists(Win32::JoinPath(UserProgramsFolder(), L"FenwixTest App.lnk")));
}

}  // namespace
}  // namespace Fenwix::Launcher::Shell
