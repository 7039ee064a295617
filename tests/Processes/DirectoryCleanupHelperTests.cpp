#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "Launcher/Base/Errors.h"
#include "Launcher/Processes/DirectoryCleanupHelper.h"
#include "Launcher/System/PrivilegeDetector.h"
#include "Launcher/Win32/DirectoryTree.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Support/LauncherServiceTest.h"
#include "Support/PackagePrograms.h"
#include "Support/Seams.h"

namespace Fenwix::Launcher::Tests {
namespace {

namespace DirectoryCleanupHelper = Processes::DirectoryCleanupHelper;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

class DirectoryRemovalTest : public LauncherServiceTest {
protected:
    void TearDown() override {
        programs.Stop();
        administrators.reset();
        LauncherServiceTest::TearDown();
    }

    PackagePrograms programs;
    std::optional<Seams::AdministratorsMembership> administrators;
};

TEST_F(DirectoryRemovalTest, AMissingFolderIsNothingToDo) {
    DirectoryCleanupHelper::DeleteDirectory(TestPackageFolder(L"Missing"));
    EXPECT_TRUE(ReadTodaysLog().empty());
}

struct HeldCase {
    std::string name;
    // The pause after which the holder lets go; none: never.
    std::optional<std::size_t> releaseAtPause;
};

class HeldFileRemoval : public DirectoryRemovalTest, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(HeldFileRemoval, TheDeletionIsRetriedWithGrowingPausesUntilTheHolderLetsGo) {
    const HeldCase& c = GetParam();
    const std::wstring folder = TestPackageFolder(L"Vendor\\App\\1.0");
    const std::wstring held = Win32::JoinPath(folder, L"data\\held.bin");
    WriteTextFile(held, "held");
    WriteTextFile(Win32::JoinPath(folder, L"other.txt"), "other");
    WriteTextFile(TestPackageFolder(L"Sibling\\keep.txt"), "kept");
    // Another program, outside the folder, holds one of its files.
    HeldFile holder(held, L"none");
    std::vector<std::uint32_t> pauses;
    std::wstring raised;
    {
        RecordedClock clock;
        clock.onPause = [&](std::size_t pause) {
            if (c.releaseAtPause == pause) {
                holder.Release();
            }
        };
        try {
            DirectoryCleanupHelper::DeleteDirectory(folder);
        } catch (const Base::IoError& error) {
            raised = error.Message();
        }
        pauses = clock.Pauses();
    }

    const std::vector<std::uint32_t> table = {5, 20, 60};
    const std::size_t failures = c.releaseAtPause.value_or(table.size());
    std::vector<std::uint32_t> expectedPauses;
    for (std::size_t i = 0; i < failures; ++i) {
        expectedPauses.push_back(table[i] * 1000);
    }
    EXPECT_THAT(pauses, ElementsAreArray(expectedPauses));
    const auto warnings = LogLinesWith("[WARNING] Directory deletion failed: ");
    ASSERT_EQ(warnings.size(), failures);
    for (std::size_t i = 0; i < failures; ++i) {
        EXPECT_THAT(warnings[i], HasSubstr("is being used by another process"));
        EXPECT_THAT(warnings[i], ::testing::EndsWith(". Retrying in " + std::to_string(table[i]) + " seconds..."));
    }
    if (c.releaseAtPause) {
        EXPECT_TRUE(raised.empty()) << Narrow(raised);
        EXPECT_FALSE(Win32::DirectoryExists(folder));
        EXPECT_FALSE(Win32::DirectoryExists(TestPackageFolder(L"Vendor"))) << "its empty parents go too";
        EXPECT_TRUE(Win32::FileExists(TestPackageFolder(L"Sibling\\keep.txt")))
            << "up to the first that holds anything";
    } else {
        EXPECT_THAT(Narrow(raised), HasSubstr("is being used by another process")) << "the fourth failure is raised";
        EXPECT_TRUE(Win32::FileExists(held)) << "what is held stays where it was";
        EXPECT_TRUE(Win32::DirectoryExists(TestPackageFolder(L"Vendor\\App")));
    }
}

INSTANTIATE_TEST_SUITE_P(Holders, HeldFileRemoval,
                         ::testing::Values(HeldCase{"LetsGoDuringTheSecondPause", 2},
                                           HeldCase{"NeverLetsGo", std::nullopt}),
                         [](const auto& info) { return info.param.name; });

TEST_F(DirectoryRemovalTest, TheParentClimbStopsAtTheFirstFolderThatHoldsAnything) {
    const std::wstring hidden = TestPackageFolder(L"Hidden");
    WriteTextFile(Win32::JoinPath(hidden, L"desktop.ini"), "x");
    ::SetFileAttributesW(Win32::JoinPath(hidden, L"desktop.ini").c_str(),
                         FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    WriteTextFile(Win32::JoinPath(hidden, L"Pkg\\1.0\\app.txt"), "x");

    DirectoryCleanupHelper::DeleteDirectory(Win32::JoinPath(hidden, L"Pkg\\1.0"));

    EXPECT_FALSE(Win32::DirectoryExists(Win32::JoinPath(hidden, L"Pkg")));
    EXPECT_TRUE(Win32::FileExists(Win32::JoinPath(hidden, L"desktop.ini"))) << "a hidden entry counts";
    EXPECT_TRUE(ReadTodaysLog().find("WARNING") == std::string::npos);
}

TEST_F(DirectoryRemovalTest, TheParentClimbNeverLeavesTheKnownRoots) {
    // Below the build folder no parent is the launcher's to remove, empty or not.
    const std::wstring outside = Win32::JoinPath(TestBinaryDirectory(), L"scratch-removal");
    WriteTextFile(Win32::JoinPath(outside, L"empty\\pkg\\file.txt"), "x");

    DirectoryCleanupHelper::DeleteDirectory(Win32::JoinPath(outside, L"empty\\pkg"));

    EXPECT_FALSE(Win32::DirectoryExists(Win32::JoinPath(outside, L"empty\\pkg")));
    EXPECT_TRUE(Win32::DirectoryExists(Win32::JoinPath(outside, L"empty")));
    DeleteTree(outside);

    // Below a root the climb goes up to the root.
    const std::wstring root = Win32::GetKnownFolderPath(FOLDERID_LocalAppData);
    const std::wstring top = Win32::JoinPath(root, L"Fenwix Test Climb");
    WriteTextFile(Win32::JoinPath(top, L"only\\file.txt"), "x");
    DirectoryCleanupHelper::DeleteDirectory(Win32::JoinPath(top, L"only"));
    EXPECT_FALSE(Win32::DirectoryExists(top));
    EXPECT_TRUE(Win32::DirectoryExists(root));
    DeleteTree(top);
}

// Anyone may create folders in the common application data, and removals may run elevated: a folder
// reached through a link is neither emptied, nor are its programs ended, nor are the folders above it
// climbed out of.
struct LinkedRootCase {
    std::string name;
    // The folder made a link to another folder.
    std::wstring (*linkedFolder)();
    // The folder to delete, relative to the link.
    std::wstring below;
};

void PrintTo(const LinkedRootCase& c, std::ostream* out) { *out << c.name; }

class FolderReachedThroughALink : public DirectoryRemovalTest, public ::testing::WithParamInterface<LinkedRootCase> {};

TEST_P(FolderReachedThroughALink, TheDeletionIsRefusedAndNothingWhereTheLinkLeadsIsTouched) {
    const LinkedRootCase& c = GetParam();
    const std::wstring linked = c.linkedFolder();
    const std::wstring deleted = Win32::JoinPath(linked, c.below);
    const std::wstring& below = c.below;
    administrators.emplace([] { return false; });
    const TemporaryDirectory outside;
    WriteTextFile(outside.File(below + L"\\settings.hkcu.reg.applied"), "must stay");
    Win32::CreateDirectories(outside.File(L"Empty\\Deeper"));
    const std::wstring program = outside.File(below + L"\\bin\\victim.exe");
    programs.Install(program);
    const DWORD processId = programs.Start(program);
    const std::vector<std::wstring> before = TreeEntries(outside.Path());
    Win32::CreateDirectories(Win32::GetDirectoryName(linked));
    const SymbolicLink link(linked, outside.Path());

    {
        const RecordedClock clock;
        try {
            DirectoryCleanupHelper::DeleteDirectory(deleted);
            ADD_FAILURE() << "deleted through the link";
        } catch (const Base::SecurityError& error) {
            EXPECT_THAT(Narrow(error.Message()), HasSubstr("'" + Narrow(linked) + "'"));
        } catch (...) {
            ADD_FAILURE() << "tried to delete through the link";
        }
        DirectoryCleanupHelper::CleanupEmptyParentDirectories(Win32::JoinPath(linked, L"Empty\\Deeper\\gone"));
    }

    EXPECT_THAT(TreeEntries(outside.Path()), ElementsAreArray(before));
    EXPECT_TRUE(PackagePrograms::IsRunning(processId)) << "a program where the link leads is not the folder's";
    EXPECT_TRUE(SymbolicLink::Exists(linked));
    EXPECT_TRUE(LogLinesWith("Killed process").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Roots, FolderReachedThroughALink,
    ::testing::Values(
        LinkedRootCase{"PayloadRecordsInTheCommonData",
                       [] { return Win32::JoinPath(Win32::GetKnownFolderPath(FOLDERID_ProgramData), L"Fenwix"); },
                       L"Launcher\\Packages\\App.One\\1.0\\Registry"},
        LinkedRootCase{"PackageFolderBelowThePackageRoot", [] { return TestPackageFolder(L"Vendor"); }, L"App\\1.0"},
        LinkedRootCase{"CacheInTheTemporaryFolder",
                       [] { return Win32::JoinPath(Win32::GetTempDirectory(), L"Fenwix\\Launcher"); },
                       L"Packages\\App.One\\app-1.0"}),
    [](const auto& info) { return info.param.name; });

struct KillCase {
    std::string name;
    bool asAdministrator;
    std::string logLine;
};

class KillBeforeDeletion : public DirectoryRemovalTest, public ::testing::WithParamInterface<KillCase> {};

TEST_P(KillBeforeDeletion, TheFoldersProgramIsEndedBeforeItsFilesAreDeleted) {
    const KillCase& c = GetParam();
    administrators.emplace([answer = c.asAdministrator] { return answer; });
    const std::wstring folder = TestPackageFolder(L"Running");
    const std::wstring program = Win32::JoinPath(folder, L"bin\\runner.exe");
    programs.Install(program);
    const DWORD processId = programs.Start(program);
    {
        const RecordedClock clock(10000, 500);
        DirectoryCleanupHelper::DeleteDirectory(folder);
    }

    EXPECT_FALSE(PackagePrograms::IsRunning(processId));
    EXPECT_FALSE(Win32::DirectoryExists(folder));
    const std::string line =
        c.logLine == "killed" ? "[INFO] Killed process 'runner' (PID: " + std::to_string(processId) + ")" : c.logLine;
    EXPECT_EQ(LogLinesWith(line).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Users, KillBeforeDeletion,
    ::testing::Values(KillCase{"CurrentUser", false, "killed"},
                      KillCase{
                          "Administrator", true,
                          "[INFO] Attempting aggressive process termination for 'runner' across all user sessions"}),
    [](const auto& info) { return info.param.name; });

TEST_F(DirectoryRemovalTest, AProgramThatCannotBeEndedIsLoggedAndTheDeletionStillTried) {
    administrators.emplace([] { return false; });
    const std::wstring folder = TestPackageFolder(L"Stubborn");
    ProgramBehaviour behaviour;
    behaviour.unkillableUntil = L"Fenwix-Test-Release-Removal";
    const std::wstring program = Win32::JoinPath(folder, L"stubborn.exe");
    programs.Install(program, behaviour);
    const DWORD processId = programs.Start(program);
    {
        RecordedClock clock;
        clock.onPause = [&](std::size_t) {
            programs.Release();
            ::Sleep(1000);
        };
        DirectoryCleanupHelper::DeleteDirectory(folder);
    }

    EXPECT_FALSE(PackagePrograms::IsRunning(processId));
    EXPECT_FALSE(Win32::DirectoryExists(folder));
    EXPECT_EQ(LogLinesWith("[WARNING] Could not access process 'stubborn': ").size(), 1u);
}

}  // namespace
}  // namespace Fenwix::Launcher::Tests
