/*
 * Updates an installed App.One from 1.0 to 2.0 in place and checks that the update either
 * completes or leaves 1.0 standing. The fixture installs 1.0 and records its files and settings;
 * each test then runs one cycle with the same offer, undisturbed or obstructed at a chosen point:
 * a locked file, a failed verification, a failed restoration or a payload that cannot be recorded.
 * Failed updates are compared with the recorded state and with what remains in the temporary
 * folder. Where an event probe is used, it must exist before the cycle, because it observes the
 * update from start to end.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Launcher/Packages/Helpers/SmartUpdateAnalyzer.h"
#include "Launcher/Packages/Registry/RegistryFileManager.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Packages/InstallerTestSupport.h"

namespace Fenwix::Launcher::Tests {
namespace {

using namespace UpdateFixtures;
using namespace InstallerSupport;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace Analyzer = Packages::Helpers::SmartUpdateAnalyzer;
using Analyzer::Testing::UpdateStep;

// Package id, offered version and archive fixture. LeftInTheTemporaryFolder relies on the
// fixture's name, so the two have to change together.
const OfferedPackage kAppOneVersionTwo{L"App.One", L"2.0", L"app-one-2.0"};

// The names in App.One's temporary folder that are neither its download nor its extraction.
std::vector<std::wstring> LeftInTheTemporaryFolder() {
    std::vector<std::wstring> left;
    for (const auto& name : EntryNames(PackageTempFolder(L"App.One"))) {
        // The download and the extraction may stay for the next cycle, so they do not count as
        // leftovers. Whatever else is there, such as a backup or staging folder, is returned.
        if (name != L"app-one-2.0" && name != L"app-one-2.0.zip") {
            left.push_back(name);
        }
    }
    return left;
}

// App.One 1.0 is installed, with a file of the user's own in its folder; the next cycle offers 2.0.
class InPlaceUpdateTest : public InstallerTest {
protected:
    void SetUp() override {
        // The order matters: the base fixture prepares the environment, 1.0 is installed into it,
        // and only then is the state recorded that failed updates are measured against.
        InstallerTest::SetUp();
        InstallAppOneVersionOne();
        before_ = Snapshot(appOneFolder_);
        settingsBefore_ = ReadRegistryString(HKEY_CURRENT_USER, kAppOneSettingsKey, L"InstallDir");
        // A fatal failure in SetUp keeps the test body from running, so a broken starting state is
        // not mistaken for a failed update.
        ASSERT_EQ(settingsBefore_, appOneFolder_);
    }

    // After an update that did not happen: every file as it was, version 1.0 registered with its
    // settings, nothing of 2.0 applied.
    void ExpectVersionOneUnchanged() {
        // An exact comparison: it also fails on files that 2.0 added and did not take away again.
        EXPECT_EQ(Snapshot(appOneFolder_), before_);
        EXPECT_EQ(Registration(L"App.One").value_or(Packages::Models::InstalledPackage{}).Version, L"1.0");
        EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, kAppOneSettingsKey, L"InstallDir"), settingsBefore_);
        // The successful update writes this value with 2.0's payload. Its absence shows that none
        // of the new settings were applied.
        EXPECT_FALSE(ReadRegistryString(HKEY_CURRENT_USER, kAppOneSettingsKey, L"Version").has_value());
        EXPECT_EQ(PayloadRecordVersions(L"App.One"), std::vector<std::wstring>{L"1.0"});
    }

    Files before_;
    // Optional, because reading a value that does not exist gives nothing. SetUp has already
    // established that it holds the folder.
    std::optional<std::wstring> settingsBefore_;
};

TEST_F(InPlaceUpdateTest, ReplacesTheChangedFilesKeepsTheOthersAndWakesAWatcher) {
    // Created before the cycle so that the watcher is already waiting when the update begins.
    UpdateEventProbe probe(L"App.One");
    ASSERT_TRUE(probe.Watching());

    RunCycle(kAppOneVersionTwo);

    Files expected = InstalledFiles(L"app-one-2.0");
    // The user's file belongs to neither version's package files, so it is added by hand to what
    // 2.0 installs. An update that replaced the whole folder would lose it.
    expected[L"user-notes.txt"] = "kept through every update";
    EXPECT_EQ(Snapshot(appOneFolder_), expected);
    EXPECT_EQ(LogLinesWith("[INFO] Updated 'App.One' to v2.0 (2 files updated, 1 unchanged)").size(), 1u);
    EXPECT_TRUE(EntryNames(PackageTempFolder(L"App.One")).empty()) << "no backup, staging or extraction is left";
    EXPECT_EQ(Registration(L"App.One").value_or(Packages::Models::InstalledPackage{}).Version, L"2.0");
    EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, kAppOneSettingsKey, L"Version"), L"2.0");
    // A single record must remain. If 1.0 were still listed, its settings would not have been
    // undone when 2.0 took over.
    EXPECT_EQ(PayloadRecordVersions(L"App.One"), std::vector<std::wstring>{L"2.0"}) << "1.0's settings were undone";
    const auto report = OnlyReport();
    EXPECT_EQ(report.value("operationType", ""), "package-update");
    EXPECT_EQ(report.value("level", ""), "info");
    EXPECT_TRUE(probe.UnsignalledWhileUpdating());
    EXPECT_EQ(probe.WatcherExitCodeWithin(20000), 0u) << "the watcher woke when the update ended";
    // A named event disappears when its last handle is closed, so this check comes after the
    // watcher has ended and shows that the launcher kept no handle open.
    EXPECT_TRUE(probe.GoneOnceReleased()) << "the launcher released the event";
}

TEST_F(InPlaceUpdateTest, LockedChangedFileBlocksTheUpdateAndChangesNothing) {
    UpdateEventProbe probe(L"App.One");
    ASSERT_TRUE(probe.Watching());
    // Another program reads the file, sharing it for reading only: it cannot be replaced now.
    const HeldFile held(Win32::JoinPath(appOneFolder_, L"bin\\app.txt"), L"read");
    // If the file were not really held, the update would go through and the checks below would
    // fail for a misleading reason.
    ASSERT_TRUE(held.Holding());

    RunCycle(kAppOneVersionTwo);

    // The lock is found before the first change, so the old state is untouched here and not
    // restored.
    ExpectVersionOneUnchanged();
    const auto report = OnlyReport();
    EXPECT_EQ(report.value("level", ""), "error");
    EXPECT_EQ(IssueTypes(report), (std::vector<std::string>{"package-update-blocked", "package-installation-failed"}));
    EXPECT_EQ(IssueMessage(report, 0), "Cannot update: 1 file(s) are locked and need updating: bin\\app.txt");
    EXPECT_EQ(LogLinesWith("[WARNING] Cannot update 'App.One': 1 locked file(s) need updating: bin\\app.txt").size(),
              1u);
    EXPECT_TRUE(LeftInTheTemporaryFolder().empty()) << "no backup or staging folder was made";
    EXPECT_EQ(ListFiles(Win32::JoinPath(PackageTempFolder(L"App.One"), L"app-one-2.0")),
              ArchiveFileNames(L"app-one-2.0"))
        << "the extraction stays whole for the next cycle";
    EXPECT_TRUE(probe.UnsignalledWhileUpdating());
    EXPECT_EQ(probe.WatcherExitCodeWithin(20000), 0u) << "a refused update ends too";
    EXPECT_TRUE(probe.GoneOnceReleased());
}

// The installed files change behind the update's back after the copy (another program writes one),
// so the verification fails and the rollback puts the old version back.
TEST_F(InPlaceUpdateTest, FailedVerificationPutsEveryFileBackAndDropsTheBackup) {
    const std::wstring program = Win32::JoinPath(appOneFolder_, L"bin\\app.txt");
    Analyzer::Testing::SetStepHook([&](UpdateStep step, std::size_t) {
        // At this step the new files are in place but not yet verified. Writing earlier would be
        // overwritten by the copy, and writing later would escape the verification.
        if (step == UpdateStep::ManifestCopied) {
            Win32::WriteFile(program, "written by another program");
        }
    });

    RunCycle(kAppOneVersionTwo);

    ExpectVersionOneUnchanged();
    EXPECT_FALSE(Win32::FileExists(Win32::JoinPath(appOneFolder_, L"data\\extra.txt"))) << "created files go";
    const auto report = OnlyReport();
    EXPECT_EQ(IssueTypes(report),
              (std::vector<std::string>{"package-verification-failed", "package-installation-failed"}));
    // Only the start of the message is compared, because the hashes that follow depend on the
    // content of the files.
    EXPECT_THAT(IssueMessage(report, 0), StartsWith("Verification failed for 'App.One': Hash mismatch: bin\\app.txt "
                                                    "(expected: "));
    // The restored files come from the backup. The file data\extra.txt is new in 2.0 and has no
    // old content, so the rollback deletes it.
    EXPECT_EQ(LogLinesWith("[INFO] Restored 2 file(s) from backup").size(), 1u);
    EXPECT_TRUE(LeftInTheTemporaryFolder().empty()) << "the backup and the staged payload are gone";
    const std::wstring extraction = Win32::JoinPath(PackageTempFolder(L"App.One"), L"app-one-2.0");
    EXPECT_TRUE(Win32::FileExists(Win32::JoinPath(extraction, L"bin\\app.txt")));
    // The payload was moved out of the extraction into staging and is dropped along with it. The
    // program file was copied, so it is still there.
    EXPECT_FALSE(Win32::FileExists(Win32::JoinPath(extraction, L"config\\settings.hkcu.reg")))
        << "the extraction lacks its payload, so the next cycle downloads again";
}

// As above, but the program that changed the file keeps it open: it cannot be put back, so the
// backup stays with the old content for whoever repairs it, and the failure is reported.
TEST_F(InPlaceUpdateTest, FileThatCannotBePutBackKeepsTheBackupWithItsOldContent) {
    const std::wstring program = Win32::JoinPath(appOneFolder_, L"bin\\app.txt");
    std::unique_ptr<HeldFile> holder;
    Analyzer::Testing::SetStepHook([&](UpdateStep step, std::size_t) {
        if (step == UpdateStep::ManifestCopied) {
            Win32::WriteFile(program, "written by another program");
            // Must follow the write: sharing mode none would keep the write above from opening the
            // file. From here on the rollback cannot replace it.
            holder = std::make_unique<HeldFile>(program, L"none");
        }
    });

    RunCycle(kAppOneVersionTwo);

    // Confirms that the hook ran and the file was really held during the rollback, on which the
    // remaining checks depend.
    ASSERT_TRUE(holder && holder->Holding());
    // Released before the checks, because the snapshot below has to read this file.
    holder.reset();
    const auto report = OnlyReport();
    EXPECT_EQ(IssueTypes(report),
              (std::vector<std::string>{"package-verification-failed", "package-restore-from-backup-failed",
                                        "package-installation-failed"}));
    EXPECT_THAT(IssueMessage(report, 1), StartsWith("Failed to restore 'bin\\app.txt': "));
    // The same two files as in the test before, where both were restored. One failure does not
    // stop the rollback from trying the other.
    EXPECT_EQ(LogLinesWith("[ERROR] Backup restoration partially failed: 1 restored, 1 failed").size(), 1u);
    const auto left = LeftInTheTemporaryFolder();
    ASSERT_EQ(left.size(), 1u);
    ASSERT_THAT(Narrow(left[0]), StartsWith("backup-"));
    // The prefix is followed by exactly 32 characters, so each backup folder can have a name of
    // its own.
    EXPECT_EQ(left[0].size(), std::wstring(L"backup-").size() + 32);
    const std::wstring backup = Win32::JoinPath(PackageTempFolder(L"App.One"), left[0]);
    EXPECT_EQ(LogLinesWith("[WARNING] Preserving backup directory '" + Narrow(backup) +
                           "' because rollback restoration was incomplete")
                  .size(),
              1u);
    EXPECT_EQ(ReadBinaryFile(Win32::JoinPath(backup, L"bin\\app.txt")), before_.at(L"bin\\app.txt"))
        << "nothing of the old version is lost";
    Files expected = before_;
    // Just this one file may differ from the recorded state, and it holds what the other program
    // wrote, not the content of 2.0.
    expected[L"bin\\app.txt"] = "written by another program";
    EXPECT_EQ(Snapshot(appOneFolder_), expected) << "every other file is back";
    EXPECT_EQ(Registration(L"App.One").value_or(Packages::Models::InstalledPackage{}).Version, L"1.0");
}

// Writing the new version's payload record fails (a folder stands where the record goes): nothing
// of the payload transaction is committed, and the files are rolled back.
TEST_F(InPlaceUpdateTest, PayloadThatFailsToApplyRollsBackAndLeavesTheRegistry) {
    const std::wstring records = Packages::Registry::RegistryFileManager::GetRegistryStorageDirectory(
        L"App.One", L"2.0", Packages::Helpers::InstallationType::PerUser);
    // A file cannot be created where a folder of the same name stands, so writing the record fails
    // while the files and the verification are left undisturbed.
    Win32::CreateDirectories(Win32::JoinPath(records, L"settings.hkcu.reg.applied"));
    UpdateEventProbe probe(L"App.One");

    RunCycle(kAppOneVersionTwo);

    // Includes the check that 2.0's Version value is missing, so settings prepared before the
    // record failed were not committed.
    ExpectVersionOneUnchanged();
    EXPECT_FALSE(Win32::FileExists(Win32::JoinPath(appOneFolder_, L"data\\extra.txt")));
    const auto report = OnlyReport();
    EXPECT_EQ(IssueTypes(report),
              (std::vector<std::string>{"registry-application-failed", "package-installation-failed"}));
    EXPECT_TRUE(LeftInTheTemporaryFolder().empty());
    // The watcher must also wake when the update ends in a rollback, otherwise it would go on
    // waiting for an update that is already over.
    EXPECT_EQ(probe.WatcherExitCodeWithin(20000), 0u);
}

}  // namespace
}  // namespace Fenwix::Launcher::Tests
