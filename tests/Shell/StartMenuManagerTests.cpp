#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Launcher/Shell/StartMenuManager.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/Handles.h"
#include "Support/ShortcutTestSupport.h"

namespace Fenwix::Launcher::Shell {
namespace {

using namespace Tests;

using StartMenuTest = ShortcutTest;

struct StartMenuChoice {
    std::string label;
    bool virtualizedMode;
};

void PrintTo(const StartMenuChoice& choice, std::ostream* out) { *out << choice.label; }

class ShortcutLocation : public StartMenuTest, public ::testing::WithParamInterface<StartMenuChoice> {};

// The launcher under test runs outside Program Files, so the setting alone picks the common Start Menu.
TEST_P(ShortcutLocation, ShortcutStartsTheProgramInItsFolderWithItsFirstIcon) {
    const bool virtualized = GetParam().virtualizedMode;
    if (virtualized) {
        SetMachineSetting(L"VirtualizedMode", 1);
    }
    const std::wstring program = MakeProgram(L"Tool Folder\\tool.exe");

    Shell::StartMenuManager::CreateOrUpdateShortcut(L"FenwixTest App", program, issues_);

    const std::wstring shortcut =
        Win32::JoinPath(virtualized ? CommonProgramsFolder() : UserProgramsFolder(), L"FenwixTest App.lnk");
    const std::wstring elsewhere =
        Win32::JoinPath(virtualized ? UserProgramsFolder() : CommonProgramsFolder(), L"FenwixTest App.lnk");
    EXPECT_EQ(Shell::StartMenuManager::GetShortcutPath(L"FenwixTest App"), shortcut);
    ASSERT_TRUE(Win32::FileExists(shortcut));
    EXPECT_EQ(ReadShortcut(shortcut), ShortcutTo(program));
    EXPECT_FALSE(Win32::FileExists(elsewhere));
    EXPECT_EQ(IssueTexts(issues_), std::vector<std::string>{});
    EXPECT_EQ(LogLinesWith("[INFO] Created Start Menu shortcut 'FenwixTest App' at '" + Narrow(shortcut) + "'").size(),
              1u);
    EXPECT_TRUE(LogLinesWith("PowerShell").empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ShortcutLocation,
                         ::testing::Values(StartMenuChoice{"UsersStartMenu", false},
                                           StartMenuChoice{"CommonStartMenuInVirtualizedMode", true}),
                         [](const auto& info) { return info.param.label; });

TEST_F(StartMenuTest, SecondCreationOverwritesTheFirstShortcut) {
    const std::wstring first = MakeProgram(L"v1\\tool.exe");
    const std::wstring second = MakeProgram(L"v2\\bin\\tool.exe");
    Shell::StartMenuManager::CreateOrUpdateShortcut(L"FenwixTest App", first, issues_);

    Shell::StartMenuManager::CreateOrUpdateShortcut(L"FenwixTest App", second, issues_);

    EXPECT_EQ(ReadShortcut(Shell::StartMenuManager::GetShortcutPath(L"FenwixTest App")), ShortcutTo(second));
    EXPECT_EQ(IssueTexts(issues_), std::vector<std::string>{});
    EXPECT_EQ(LogLinesWith("[INFO] Created Start Menu shortcut 'FenwixTest App'").size(), 2u);
}

TEST_F(StartMenuTest, SubFoldersOfTheNameAreCreatedAndStayAfterRemoval) {
    const std::wstring program = MakeProgram(L"tool.exe");
    const std::wstring name = L"FenwixTestVendor\\Tools/App";
    const std::wstring folder = Win32::JoinPath(UserProgramsFolder(), L"FenwixTestVendor\\Tools");

    Shell::StartMenuManager::CreateOrUpdateShortcut(name, program, issues_);
    EXPECT_EQ(Shell::StartMenuManager::GetShortcutPath(name), Win32::JoinPath(folder, L"App.lnk"));
    ASSERT_TRUE(Win32::FileExists(Win32::JoinPath(folder, L"App.lnk")));
    EXPECT_EQ(ReadShortcut(Win32::JoinPath(folder, L"App.lnk")), ShortcutTo(program));
    Shell::StartMenuManager::RemoveShortcut(name, &issues_);

    EXPECT_FALSE(Win32::FileExists(Win32::JoinPath(folder, L"App.lnk")));
    EXPECT_TRUE(Win32::DirectoryExists(folder));
    EXPECT_EQ(IssueTexts(issues_), std::vector<std::string>{});
    EXPECT_EQ(LogLinesWith("[INFO] Removed Start Menu shortcut '" + Narrow(name) + "' from '" +
                           Narrow(Shell::StartMenuManager::GetShortcutPath(name)) + "'")
                  .size(),
              1u);
}

TEST_F(StartMenuTest, RemovingAShortcutThatDoesNotExistLogsAndRecordsNothing) {
    Shell::StartMenuManager::RemoveShortcut(L"FenwixTest Missing", &issues_);
    Shell::StartMenuManager::RemoveShortcut(L"FenwixTestVendor\\Missing", nullptr);

    EXPECT_EQ(issues_.Count(), 0);
    EXPECT_TRUE(LogLinesWith("Start Menu shortcut").empty());
    EXPECT_FALSE(Win32::DirectoryExists(Win32::JoinPath(UserProgramsFolder(), L"FenwixTestVendor")));
}

TEST_F(StartMenuTest, MissingProgramIsRecordedAndWritesNoShortcut) {
    const std::wstring program = sandbox_.File(L"missing\\tool.exe");

    Shell::StartMenuManager::CreateOrUpdateShortcut(L"FenwixTestVendor\\App", program, issues_);

    EXPECT_EQ(IssueTexts(issues_), std::vector<std::string>{"shortcut-creation-failed: Cannot create Start Menu "
                                                            "shortcut: target executable not found"});
    EXPECT_EQ(LogLinesWith("[WARNING] Cannot create Start Menu shortcut for 'FenwixTestVendor\\App': target executable "
                           "not found at '" +
                           Narrow(program) + "'")
                  .size(),
              1u);
    EXPECT_FALSE(Win32::DirectoryExists(Win32::JoinPath(UserProgramsFolder(), L"FenwixTestVendor")));
    EXPECT_TRUE(LogLinesWith("Created Start Menu shortcut").empty());
}

TEST_F(StartMenuTest, HeldShortcutFileFailsBothWaysAndKeepsTheOldShortcut) {
    const std::wstring first = MakeProgram(L"v1\\tool.exe");
    const std::wstring second = MakeProgram(L"v2\\tool.exe");
    Shell::StartMenuManager::CreateOrUpdateShortcut(L"FenwixTest App", first, issues_);
    const std::wstring shortcut = Shell::StartMenuManager::GetShortcutPath(L"FenwixTest App");
    {
        const Win32::UniqueHandle holder(
            ::CreateFileW(shortcut.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(holder.valid());

        Shell::StartMenuManager::CreateOrUpdateShortcut(L"FenwixTest App", second, issues_);
        Shell::StartMenuManager::RemoveShortcut(L"FenwixTest App", &issues_);
        Shell::StartMenuManager::RemoveShortcut(L"FenwixTest App", nullptr);
    }

    const auto texts = IssueTexts(issues_);
    ASSERT_EQ(texts.size(), 2u);
    const std::string created =
        "shortcut-creation-failed: Failed to create Start Menu shortcut for 'FenwixTest App': "
        "Win32ContextException: Failed to save the shortcut '" +
        Narrow(shortcut) + "': ";
    EXPECT_TRUE(texts[0].starts_with(created)) << texts[0];
    const std::string removed =
        "shortcut-removal-failed: Failed to remove Start Menu shortcut for 'FenwixTest App': "
        "Win32ContextException: Failed to delete file '" +
        Narrow(shortcut) + "': ";
    EXPECT_TRUE(texts[1].starts_with(removed)) << texts[1];
    EXPECT_EQ(LogLinesWith("[ERROR] " + texts[0].substr(texts[0].find(": ") + 2)).size(), 1u);
    EXPECT_EQ(LogLinesWith("[WARNING] " + texts[1].substr(texts[1].find(": ") + 2)).size(), 2u)
        << "a removal without an issue list still logs";
    EXPECT_EQ(LogLinesWith("Created Start Menu shortcut").size(), 1u) << "only the first creation succeeded";
    EXPECT_TRUE(LogLinesWith("Removed Start Menu shortcut").empty());
    EXPECT_EQ(ReadShortcut(shortcut), ShortcutTo(first)) << "the shortcut that was there is kept";
}

// ".lnk" follows the name, so a name ending in a dot or a blank keeps that ending on disk.
TEST_F(StartMenuTest, ANameEndingInADotOrABlankMakesAShortcutOfExactlyThatName) {
    const std::wstring program = MakeProgram(L"tool.exe");
    for (const std::wstring name : {L"FenwixTest App.", L"FenwixTest App ", L"FenwixTestVendor\\Tools..."}) {
        const std::wstring shortcut = Win32::JoinPath(UserProgramsFolder(), name + L".lnk");

        Shell::StartMenuManager::CreateOrUpdateShortcut(name, program, issues_);
        EXPECT_EQ(Shell::StartMenuManager::GetShortcutPath(name), shortcut);
        ASSERT_TRUE(Win32::FileExists(shortcut)) << Narrow(name);
        EXPECT_EQ(ReadShortcut(shortcut), ShortcutTo(program));
        Shell::StartMenuManager::RemoveShortcut(name, &issues_);

        EXPECT_FALSE(Win32::FileExists(shortcut)) << Narrow(name);
        EXPECT_EQ(IssueTexts(issues_), std::vector<std::string>{}) << Narrow(name);
        EXPECT_EQ(
            LogLinesWith("[INFO] Removed Start Menu shortcut '" + Narrow(name) + "' from '" + Narrow(shortcut) + "'")
                .size(),
            1u);
    }
}

// --- Names that would leave the Programs folder or that Windows would store under another name ---

struct HostileName {
    std::string label;
    std::wstring name;
    // The end of the rejection's text.
    std::wstring reason;
};

void PrintTo(const HostileName& hostile, std::ostream* out) { *out << hostile.label; }

// The entries directly inside each folder a hostile name might reach.
std::vector<std::wstring> ListingOfReachableFolders() {
    std::vector<std::wstring> listing;
    for (const auto& programs : {UserProgramsFolder(), CommonProgramsFolder()}) {
        const std::wstring startMenu = Win32::GetDirectoryName(programs);
        for (const auto& folder : {programs, startMenu, Win32::GetDirectoryName(startMenu), std::wstring(L"C:\\")}) {
            for (const auto& entry : Win32::ListDirectory(folder)) {
                listing.push_back(Win32::JoinPath(folder, entry.name));
            }
        }
    }
    std::sort(listing.begin(), listing.end());
    return listing;
}

class HostileStartMenuName : public StartMenuTest, public ::testing::WithParamInterface<HostileName> {
protected:
    void TearDown() override {
        ::DeleteFileW(L"C:\\FenwixTestEscape.lnk");
        StartMenuTest::TearDown();
    }
};

TEST_P(HostileStartMenuName, IsRefusedAndNothingIsWrittenOrDeletedOutsideThePrograms) {
    const HostileName& hostile = GetParam();
    const std::wstring program = MakeProgram(L"tool.exe");
    // Where an escaping name would land: a removal must not delete these either.
    for (const auto& programs : {UserProgramsFolder(), CommonProgramsFolder()}) {
        const std::wstring startMenu = Win32::GetDirectoryName(programs);
        WriteTextFile(Win32::JoinPath(startMenu, L"FenwixTestEscape.lnk"), "planted");
        WriteTextFile(Win32::JoinPath(Win32::GetDirectoryName(startMenu), L"FenwixTestEscape.lnk"), "planted");
    }
    WriteTextFile(L"C:\\FenwixTestEscape.lnk", "planted");
    const auto before = ListingOfReachableFolders();

    Shell::StartMenuManager::CreateOrUpdateShortcut(hostile.name, program, issues_);
    Shell::StartMenuManager::RemoveShortcut(hostile.name, &issues_);

    const std::wstring rejection =
        L"ArgumentException: The Start-menu name '" + hostile.name + L"' cannot be used: " + hostile.reason + L".";
    const std::wstring created = L"Failed to create Start Menu shortcut for '" + hostile.name + L"': " + rejection;
    const std::wstring removed = L"Failed to remove Start Menu shortcut for '" + hostile.name + L"': " + rejection;
    EXPECT_EQ(IssueTexts(issues_), (std::vector<std::string>{"shortcut-creation-failed: " + Narrow(created),
                                                             "shortcut-removal-failed: " + Narrow(removed)}));
    EXPECT_EQ(ListingOfReachableFolders(), before);
    EXPECT_EQ(Win32::ReadFile(L"C:\\FenwixTestEscape.lnk"), "planted");
    EXPECT_TRUE(LogLinesWith("Created Start Menu shortcut").empty());
    EXPECT_TRUE(LogLinesWith("Removed Start Menu shortcut").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileStartMenuName,
    ::testing::Values(
        HostileName{"ParentFolder", L"..\\FenwixTestEscape", L"'..' is a relative folder reference"},
        HostileName{"TwoParentFolders", L"..\\..\\FenwixTestEscape", L"'..' is a relative folder reference"},
        HostileName{"ParentAfterSubFolder", L"FenwixTestVendor\\..\\..\\FenwixTestEscape",
                    L"'..' is a relative folder reference"},
        HostileName{"ParentWithSlashes", L"FenwixTestVendor/../../FenwixTestEscape",
                    L"'..' is a relative folder reference"},
        HostileName{"CurrentFolder", L".", L"'.' is a relative folder reference"},
        HostileName{"Rooted", L"\\FenwixTestEscape", L"it is rooted"},
        HostileName{"RootedWithSlash", L"/FenwixTestEscape", L"it is rooted"},
        HostileName{"Unc", L"\\\\server\\share\\FenwixTestEscape", L"it is rooted"},
        HostileName{"DevicePath", L"\\\\?\\C:\\FenwixTestEscape", L"it is rooted"},
        HostileName{"DriveAbsolute", L"C:\\FenwixTestEscape", L"'C:' contains the character ':'"},
        HostileName{"DriveRelative", L"C:FenwixTestEscape", L"'C:FenwixTestEscape' contains the character ':'"},
        HostileName{"AlternateStream", L"FenwixTest App:hidden", L"'FenwixTest App:hidden' contains the character ':'"},
        HostileName{"Wildcard", L"FenwixTest*", L"'FenwixTest*' contains the character '*'"},
        HostileName{"ControlCharacter", L"FenwixTest\nApp", L"'FenwixTest\nApp' contains a control character"},
        HostileName{"Empty", L"", L"'' is empty"},
        HostileName{"EmptySegment", L"FenwixTestVendor\\\\App", L"'' is empty"},
        HostileName{"TrailingSeparator", L"FenwixTestVendor\\", L"'' is empty"},
        HostileName{"FolderTrailingDot", L"FenwixTestVendor.\\App",
                    L"'FenwixTestVendor.' ends in a dot or blank, which Windows drops"},
        HostileName{"FolderTrailingBlank", L"FenwixTestVendor \\App",
                    L"'FenwixTestVendor ' ends in a dot or blank, which Windows drops"},
        HostileName{"DeviceName", L"CON", L"'CON' is a reserved device name"},
        HostileName{"DeviceNameWithATrailingDot", L"FenwixTestVendor\\CON.", L"'CON.' is a reserved device name"},
        HostileName{"DeviceNameWithExtension", L"FenwixTestVendor\\aux.txt", L"'aux.txt' is a reserved device name"},
        HostileName{"DeviceNameAsFolder", L"FenwixTestVendor\\COM1\\App", L"'COM1' is a reserved device name"}),
    [](const auto& info) { return info.param.label; });

}  // namespace
}  // namespace Fenwix::Launcher::Shell
