/*
 * Runs single steps of the uninstaller against real folders, registry keys and log files, and
 * checks three things after each: what is left, which issues were collected, and what the run's
 * log says. The fixture switches the logger to uninstall mode before each test, and the log
 * helpers read that file back without its leading time stamp, so whole lines can be compared.
 * Steps that can report a failure take an OperationIssues object; the temporary clean-up and the
 * try-deletes take none and are judged by the files alone.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Fixtures/UpdateFixtures.h"
#include "Launcher/Configuration/LauncherPaths.h"
#include "Launcher/Logging/Logger.h"
#include "Launcher/Telemetry/Models/OperationIssues.h"
#include "Launcher/Uninstall/Uninstaller.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/Handles.h"
#include "Registry/RegistryTestSupport.h"
#include "Support/TestEnvironment.h"

namespace Fenwix::Launcher::Tests {
namespace {

namespace Uninstaller = Uninstall::Uninstaller;
using Telemetry::OperationIssues;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using UpdateFixtures::ListFiles;

const std::wstring kParentKey = L"SOFTWARE\\Fenwix";

// The folder whose removal the parent-directory tests check; the launcher's own folder is one
// level below it.
std::wstring ParentFolder() { return Win32::JoinPath(Win32::GetKnownFolderPath(FOLDERID_LocalAppData), L"Fenwix"); }
std::wstring TempRoot() { return Win32::JoinPath(Win32::GetTempDirectory(), L"Fenwix"); }

// This run's log, which uninstall mode keeps in the temporary folder.
std::string RunLog() {
    // The path is asked for at each call, so it follows the logger's present settings. A log that
    // was never written reads as empty text, which lets a test assert that nothing was logged.
    const std::wstring path =
        Win32::JoinPath(Logging::Logger::GetLogDirectory(), Logging::Logger::GetCurrentLogFileName());
    return Win32::FileExists(path) ? Win32::ReadFile(path) : std::string();
}

// Returns the matching lines of this run's log in order, each cut to start at its level. In
// "[10:00] [INFO] Removed" the text "] [" is found at 6, and 6 + 2 is the bracket before INFO. A
// matching line must therefore hold a stamp and a level in this form.
std::vector<std::string> LogLinesWith(const std::string& text) {
    std::vector<std::string> lines;
    for (auto& line : SplitLines(RunLog())) {
        if (line.find(text) != std::string::npos) {
            lines.push_back(line.substr(line.find("] [") + 2));
        }
    }
    return lines;
}

// Works on its own copy, so both sides of a comparison can be sorted in place and the order in
// which folders are listed does not matter.
std::vector<std::wstring> Sorted(std::vector<std::wstring> items) {
    std::sort(items.begin(), items.end());
    return items;
}

// Holds a file open as a log viewer or a virus scanner would: it cannot be deleted meanwhile.
Win32::UniqueHandle HoldFile(const std::wstring& path) {
    // FILE_SHARE_DELETE is left out on purpose: while this handle lives, deleting the file fails
    // with a sharing violation. The caller must keep the returned handle for as long as the file
    // is to be held.
    return Win32::UniqueHandle(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Base fixture for the steps below: each test starts with the logger in uninstall mode, which
// decides the folder and file name that RunLog reads.
class UninstallStepTest : public LauncherStateTest {
protected:
    void SetUp() override {
        LauncherStateTest::SetUp();
        Logging::Logger::ConfigureUninstallLogging();
    }
    // The registry test puts OtherProduct beside the launcher's key, so it is removed here by
    // name. In the other tests the key does not exist and the failed call is ignored.
    void TearDown() override {
        ::RegDeleteTreeW(HKEY_CURRENT_USER, (kParentKey + L"\\OtherProduct").c_str());
        LauncherStateTest::TearDown();
    }
};

// Empty folders are removed from the leaves upwards, because Windows removes a folder only once
// nothing is in it.
TEST_F(UninstallStepTest, AnEmptyFolderTreeGoesDeepestFirstAndThenTheParent) {
    for (const auto* folder : {L"Launcher\\Logs", L"Launcher\\Packages\\App.One\\1.0", L"Other"}) {
        Win32::CreateDirectories(Win32::JoinPath(ParentFolder(), folder));
    }
    OperationIssues issues;

    Uninstaller::DeleteParentDirectoryIfEmpty(issues);

    EXPECT_FALSE(Win32::DirectoryExists(ParentFolder()));
    EXPECT_EQ(issues.Count(), 0);
    const std::vector<std::string> lines = LogLinesWith("Removed empty");
    // Six folders lie below the parent: Launcher, Logs, Packages, App.One, 1.0 and Other. With the
    // parent that makes seven lines.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "[INFO] Removed empty subdirectory '\\Launcher\\Packages\\App.One\\1.0'");
    EXPECT_EQ(lines[1], "[INFO] Removed empty subdirectory '\\Launcher\\Packages\\App.One'");
    EXPECT_EQ(lines[6], "[INFO] Removed empty parent directory '" + Narrow(ParentFolder()) + "'");
    // The position of this line is left open: siblings of equal depth may go in either order,
    // while the deepest chain comes first and the parent last.
    EXPECT_THAT(lines, ::testing::Contains("[INFO] Removed empty subdirectory '\\Launcher'"));
}

// One file keeps Tools, Data and the parent, but the empty Launcher branch beside them still goes.
// A parent that is kept is a normal outcome: it is logged as INFO and adds no issue.
TEST_F(UninstallStepTest, AFileAnywhereBelowKeepsTheFoldersOnItsPathAndTheParent) {
    WriteTextFile(Win32::JoinPath(ParentFolder(), L"Tools\\Data\\settings.ini"), "kept");
    Win32::CreateDirectories(Win32::JoinPath(ParentFolder(), L"Launcher\\Logs"));
    OperationIssues issues;

    Uninstaller::DeleteParentDirectoryIfEmpty(issues);

    EXPECT_EQ(ListFiles(ParentFolder()), std::vector<std::wstring>{L"Tools\\Data\\settings.ini"});
    EXPECT_FALSE(Win32::DirectoryExists(Win32::JoinPath(ParentFolder(), L"Launcher")));
    EXPECT_EQ(issues.Count(), 0);
    EXPECT_THAT(LogLinesWith("Parent directory"),
                ElementsAre("[INFO] Parent directory not empty, preserving '" + Narrow(ParentFolder()) + "'"));
    EXPECT_THAT(LogLinesWith("Removed empty parent"), IsEmpty());
}

// With no parent folder there is neither an issue nor a log line.
TEST_F(UninstallStepTest, AMissingParentFolderIsPassedOverSilently) {
    OperationIssues issues;
    Uninstaller::DeleteParentDirectoryIfEmpty(issues);
    EXPECT_EQ(issues.Count(), 0);
    EXPECT_TRUE(RunLog().empty());
}

// Values do not count as content: a key holding two values is deleted with them, while one sub-key
// is enough to keep it.
TEST_F(UninstallStepTest, TheParentKeyGoesWithItsValuesUnlessASubKeyIsLeft) {
    struct Case {
        bool withSubKey;
        bool deleted;
        std::string line;
    };
    for (const auto& c : {Case{false, true, "[INFO] Removed empty parent registry key 'HKCU\\SOFTWARE\\Fenwix'"},
                          Case{true, false,
                               "[INFO] Parent registry key not empty, preserving 'HKCU\\SOFTWARE\\Fenwix' (found 1 "
                               "subkeys)"}}) {
        // Each case starts from a cleared state. A line left in the log by the first case would
        // also match the search in the second and break the comparison with exactly one line.
        ClearLauncherState();
        WriteRegistryString(HKEY_CURRENT_USER, kParentKey, L"Owner", L"another product");
        WriteRegistryDword(HKEY_CURRENT_USER, kParentKey, L"Count", 2);
        if (c.withSubKey) {
            WriteRegistryDword(HKEY_CURRENT_USER, kParentKey + L"\\OtherProduct", L"Installed", 1);
        }
        OperationIssues issues;

        Uninstaller::DeleteParentRegistryKeyIfEmpty(issues);

        EXPECT_EQ(RegistryKeyExists(HKEY_CURRENT_USER, kParentKey), !c.deleted);
        EXPECT_EQ(issues.Count(), 0);
        // The first letter is left out because the search is case-sensitive and the two messages
        // write "Parent" and "parent".
        EXPECT_THAT(LogLinesWith("arent registry key"), ElementsAre(c.line));
    }
}

// The test creates none of the three targets, yet each step must end without an issue.
TEST_F(UninstallStepTest, MissingLogFolderAndLauncherKeyAreNoFailure) {
    OperationIssues issues;

    Uninstaller::DeleteLauncherLogsDirectory(issues);
    Uninstaller::DeleteLauncherRegistryKey(issues);
    Uninstaller::DeleteParentRegistryKeyIfEmpty(issues);

    EXPECT_EQ(issues.Count(), 0);
    // The text "] " occurs in each line with a stamp and a level, so this compares the whole log.
    // The missing launcher key is still reported as removed, while the missing log folder and
    // parent key leave no line.
    EXPECT_THAT(LogLinesWith("] "),
                ElementsAre("[INFO] Removed Launcher registry key 'HKCU\\SOFTWARE\\Fenwix\\Launcher'"));
}

// An inaccessible sub-key makes the deletion of the launcher's key fail. The failure must come
// back as an issue and not as an exception, and the success line must not appear.
TEST_F(UninstallStepTest, ALauncherKeyThatCannotBeDeletedIsTheRunsIssue) {
    WriteRegistryString(HKEY_CURRENT_USER, kLauncherKey, L"CustomerId", L"customer-1");
    const InaccessibleRegistryKey held(HKEY_CURRENT_USER, kLauncherKey + L"\\Locked");
    OperationIssues issues;

    Uninstaller::DeleteLauncherRegistryKey(issues);

    ASSERT_EQ(issues.Count(), 1);
    EXPECT_EQ(issues.Items()[0].Type, L"launcher-registry-removal-failed");
    EXPECT_THAT(Narrow(issues.Items()[0].Message.value_or(L"")),
                ::testing::StartsWith("Cannot delete 'HKCU\\SOFTWARE\\Fenwix\\"
                                      "Launcher': "));
    // The warning in the log and the issue carry the same message text.
    EXPECT_THAT(LogLinesWith("Cannot delete"),
                ElementsAre("[WARNING] " + Narrow(issues.Items()[0].Message.value_or(L""))));
    EXPECT_THAT(LogLinesWith("Removed Launcher registry key"), IsEmpty());
}

// Covers the clean-up's keep rule: a file is spared for bearing the current log's name, in
// whatever folder it lies, and a held file stays because it cannot be deleted. Folders that end up
// empty go.
TEST_F(UninstallStepTest, TemporaryFilesGoButTheCurrentLogAnywhereAndTheRootStay) {
    const std::wstring logName = Logging::Logger::GetCurrentLogFileName();
    const std::wstring launcherFolder = Configuration::LauncherPaths::TempApplicationDirectory();
    // The files below are placed on the assumption that the log lives in the launcher's temporary
    // folder, so the test stops here if it does not.
    ASSERT_EQ(Logging::Logger::GetLogDirectory(), launcherFolder);
    WriteTextFile(Win32::JoinPath(launcherFolder, logName), "this run");
    WriteTextFile(Win32::JoinPath(launcherFolder, L"uninstall-launcher-2026-01-05-10-00.log"), "older run");
    WriteTextFile(Win32::JoinPath(TempRoot(), L"Old\\Copies\\" + logName), "same name, other folder");
    WriteTextFile(Win32::JoinPath(launcherFolder, L"Packages\\App.One-1.0\\bin\\app.exe"), "cached");
    WriteTextFile(Win32::JoinPath(TempRoot(), L"readme.txt"), "at the root");
    Win32::CreateDirectories(Win32::JoinPath(TempRoot(), L"Empty\\Deeper"));
    WriteTextFile(Win32::JoinPath(TempRoot(), L"Busy\\held.dat"), "held");
    WriteTextFile(Win32::JoinPath(TempRoot(), L"Busy\\free.dat"), "free");
    Win32::UniqueHandle held = HoldFile(Win32::JoinPath(TempRoot(), L"Busy\\held.dat"));
    ASSERT_TRUE(held.valid());

    Uninstaller::CleanupTempDirectories();

    // Of seven files three are left: the held one and the two with the current log's name. The
    // older log, the cached program, readme.txt and free.dat are gone, so one held file does not
    // stop the work on its neighbours.
    EXPECT_EQ(Sorted(ListFiles(TempRoot())),
              Sorted({L"Busy\\held.dat", L"Launcher\\" + logName, L"Old\\Copies\\" + logName}));
    EXPECT_FALSE(Win32::DirectoryExists(Win32::JoinPath(TempRoot(), L"Empty")));
    EXPECT_FALSE(Win32::DirectoryExists(Win32::JoinPath(launcherFolder, L"Packages")));
    EXPECT_EQ(Win32::ReadFile(Win32::JoinPath(launcherFolder, logName)), "this run") << "the clean-up is silent";

    // Once nothing is held and no log is left, everything below the root goes, the root stays.
    held.reset();
    ::DeleteFileW(Win32::JoinPath(launcherFolder, logName).c_str());
    ::DeleteFileW(Win32::JoinPath(TempRoot(), L"Old\\Copies\\" + logName).c_str());
    Uninstaller::CleanupTempDirectories();
    EXPECT_TRUE(Win32::DirectoryExists(TempRoot()));
    // ListDirectory is used because it would also show an empty folder that was left behind.
    EXPECT_THAT(Win32::ListDirectory(TempRoot()), IsEmpty());
}

// Links inside the temporary folder point to a file and a folder elsewhere, and the clean-up must
// not reach either through them.
TEST_F(UninstallStepTest, TheTemporaryCleanUpNeverFollowsALink) {
    const TemporaryDirectory outside;
    WriteTextFile(outside.File(L"victim.txt"), "must stay");
    // A plain file beside the links: its removal proves that the clean-up did enter this folder,
    // so the untouched target is not merely the result of doing nothing.
    WriteTextFile(Win32::JoinPath(TempRoot(), L"Launcher\\left.txt"), "left over");
    {
        const SymbolicLink fileLink(Win32::JoinPath(TempRoot(), L"Launcher\\to-file.txt"), outside.File(L"victim.txt"));
        const SymbolicLink folderLink(Win32::JoinPath(TempRoot(), L"Launcher\\to-folder"), outside.Path());

        Uninstaller::CleanupTempDirectories();

        EXPECT_FALSE(Win32::FileExists(Win32::JoinPath(TempRoot(), L"Launcher\\left.txt")));
    }
    EXPECT_EQ(ReadBinaryFile(outside.File(L"victim.txt")), "must stay");

    // The temporary root itself a link to another folder: nothing there is touched.
    DeleteTree(TempRoot());
    // A link can only be created at a free path, which is why the real root is deleted first.
    const SymbolicLink rootLink(TempRoot(), outside.Path());
    Uninstaller::CleanupTempDirectories();
    EXPECT_EQ(ListFiles(outside.Path()), std::vector<std::wstring>{L"victim.txt"});
    EXPECT_EQ(ReadBinaryFile(outside.File(L"victim.txt")), "must stay");
}

// Four failures in a row: a held file, a missing file, a folder that is not empty and a missing
// folder. An exception from any of them would fail the test.
TEST_F(UninstallStepTest, TryDeletesIgnoreEveryError) {
    const std::wstring folder = Win32::JoinPath(TempRoot(), L"Full");
    WriteTextFile(Win32::JoinPath(folder, L"kept.txt"), "kept");
    const Win32::UniqueHandle held = HoldFile(Win32::JoinPath(folder, L"kept.txt"));

    Uninstaller::TryDeleteFile(Win32::JoinPath(folder, L"kept.txt"));
    Uninstaller::TryDeleteFile(Win32::JoinPath(folder, L"missing.txt"));
    Uninstaller::TryDeleteEmptyDirectory(folder);
    Uninstaller::TryDeleteEmptyDirectory(Win32::JoinPath(folder, L"missing"));

    EXPECT_TRUE(Win32::FileExists(Win32::JoinPath(folder, L"kept.txt")));
}

}  // namespace
}  // namespace Fenwix::Launcher::Tests
