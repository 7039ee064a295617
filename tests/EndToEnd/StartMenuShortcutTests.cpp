#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Fixtures/UpdateFixtures.h"
#include "Launcher/Reports/OperationIssues.h"
#include "Launcher/Shell/StartMenuManager.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Registry/RegistryTestSupport.h"
#include "Support/ShortcutTestSupport.h"

namespace Fenwix::Launcher::Tests {
namespace {

using namespace UpdateFixtures;

// Shortcuts are written to the user's real Programs folder, so they are cleared before a test as
// well as after it; leftovers of an interrupted run cannot then change the result.
class ShortcutRemovalTest : public UpdateServiceTest {
protected:
    void SetUp() override {
        UpdateServiceTest::SetUp();
        RemoveTestShortcuts();
    }
    void TearDown() override {
        RemoveTestShortcuts();
        UpdateServiceTest::TearDown();
    }

    // An installed package whose registration names a Start-menu entry.
    static void InstallWithStartMenuName(const std::wstring& packageId, const std::wstring& startMenuName) {
        // Both packages can come from the same fixture because each gets its own folder and
        // registration, named after its ID.
        InstallFixture(L"app-one-1.0", Win32::JoinPath(InstallRoot(), packageId), packageId, L"1.0");
        WriteRegistryString(HKEY_CURRENT_USER, kPackagesKey + L"\\" + packageId, L"StartMenuName", startMenuName);
    }

    static int CountOf(const std::vector<std::string>& types, const std::string& type) {
        return static_cast<int>(std::count(types.begin(), types.end(), type));
    }

    // Gives the issues of the first removal report for the package. ADD_FAILURE is used because
    // the ASSERT macros return without a value and so cannot stand in a function that returns one;
    // the empty list lets the test go on.
    static std::vector<std::string> IssueTypesOf(const std::string& packageId) {
        for (const auto& report : TelemetryReports()) {
            if (report.value("operationType", "") == "package-removal" &&
                report["packageInfo"].value("packageId", "") == packageId) {
                return IssueTypes(report);
            }
        }
        ADD_FAILURE() << "no removal report for " << packageId;
        return {};
    }
};

TEST_F(ShortcutRemovalTest, LauncherRemovingAPackageDeletesItsShortcutAndNothingOutsideThePrograms) {
    const std::wstring program = Win32::JoinPath(TestBinaryDirectory(), L"NoVersionProgram.exe");
    InstallWithStartMenuName(L"App.One", L"FenwixTestVendor\\App One");
    Reports::OperationIssues issues;
    Shell::StartMenuManager::CreateOrUpdateShortcut(L"FenwixTestVendor\\App One", program, issues);
    const std::wstring shortcut = Win32::JoinPath(UserProgramsFolder(), L"FenwixTestVendor\\App One.lnk");
    ASSERT_TRUE(Win32::FileExists(shortcut));
    // A registration altered to point out of the Programs folder, at a file that must survive.
    InstallWithStartMenuName(L"App.Two", L"..\\FenwixTestEscape");
    const std::wstring planted =
        Win32::JoinPath(Win32::GetDirectoryName(UserProgramsFolder()), L"FenwixTestEscape.lnk");
    WriteTextFile(planted, "planted");
    ServeRequiredPackages({});

    const ProcessResult result = RunLauncher({L"--update"});

    EXPECT_EQ(result.exitCode, 0u) << result.output;
    EXPECT_FALSE(Win32::FileExists(shortcut));
    EXPECT_TRUE(Win32::DirectoryExists(Win32::GetDirectoryName(shortcut))) << "folders stay";
    EXPECT_EQ(
        LogLinesWith("[INFO] Removed Start Menu shortcut 'FenwixTestVendor\\App One' from '" + Narrow(shortcut) + "'")
            .size(),
        1u);
    EXPECT_EQ(CountOf(IssueTypesOf("App.One"), "shortcut-removal-failed"), 0);

    EXPECT_EQ(Win32::ReadFile(planted), "planted");
    EXPECT_EQ(LogLinesWith("[WARNING] Failed to remove Start Menu shortcut for '..\\FenwixTestEscape': "
                           "ArgumentException: The Start-menu name '..\\FenwixTestEscape' cannot be used: '..' is a "
                           "relative folder reference.")
                  .size(),
              1u);
    EXPECT_EQ(CountOf(IssueTypesOf("App.Two"), "shortcut-removal-failed"), 1);
    EXPECT_TRUE(ReadRegistrySubKeys(HKEY_CURRENT_USER, kPackagesKey).empty()) << "both removals went on";
}

}  // namespace
}  // namespace Fenwix::Launcher::Tests
