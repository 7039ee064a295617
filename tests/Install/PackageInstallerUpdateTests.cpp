#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Install/InstallerTestSupport.h"
#include "Launcher/Folders/PackageFolders.h"
#include "Launcher/Install/SmartUpdateAnalyzer.h"
#include "Launcher/Payload/RegistryFileManager.h"
#include "Launcher/Shell/ShortcutCreatorPowerShell.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Support/Seams.h"

namespace Fenwix::Launcher::Tests {
namespace {

using namespace UpdateFixtures;
using namespace InstallerSupport;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace Analyzer = Install::SmartUpdateAnalyzer;
using Analyzer::UpdateStep;

const OfferedPackage kAppOneVersionTwo{L"App.One", L"2.0", L"app-one-2.0"};

// The names in App.One's temporary folder that are neither its download nor its extraction.
std::vector<std::wstring> LeftInTheTemporaryFolder() {
    std::vector<std::wstring> left;
    for (const auto& name : EntryNames(PackageTempFolder(L"App.One"))) {
        if (name != L"app-one-2.0" && name != L"app-one-2.0.zip") {
            left.push_back(name);
        }
    }
    return left;
}

// App.One 1.0 is installed by the installer, with a file of the user's own in its folder; 2.0 comes next,
// handed to the installer as the download stage hands it over (or, where the cycle's part is what a
// test shows, through a whole cycle).
class InPlaceUpdateTest : public InstallerFolderTest {
protected:
    void SetUp() override {
        InstallerFolderTest::SetUp();
        InstallAppOneVersionOneFromItsFolder();
        before_ = Snapshot(appOneFolder_);
        settingsBefore_ = ReadRegistryString(HKEY_CURRENT_USER, kAppOneSettingsKey, L"InstallDir");
        ASSERT_EQ(settingsBefore_, appOneFolder_);
    }

    // After an update that did not happen: every file as it was, version 1.0 registered with its
    // settings, nothing of 2.0 applied.
    void ExpectVersionOneUnchanged() {
        EXPECT_EQ(Snapshot(appOneFolder_), before_);
        EXPECT_EQ(Registration(L"App.One").value_or(Models::InstalledPackage{}).Version, L"1.0");
        EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, kAppOneSettingsKey, L"InstallDir"), settingsBefore_);
        EXPECT_FALSE(ReadRegistryString(HKEY_CURRENT_USER, kAppOneSettingsKey, L"Version").has_value());
        EXPECT_EQ(PayloadRecordVersions(L"App.One"), std::vector<std::wstring>{L"1.0"});
    }

    Files before_;
    std::optional<std::wstring> settingsBefore_;
};

TEST_F(InPlaceUpdateTest, ReplacesTheChangedFilesKeepsTheOthersAndWakesAWatcher) {
    UpdateEventProbe probe(L"App.One");
    ASSERT_TRUE(probe.Watching());

    EXPECT_TRUE(Install(kAppOneVersionTwo)) << IssueText(0);

    Files expected = InstalledFiles(L"app-one-2.0");
    expected[L"user-notes.txt"] = "kept through every update";
    EXPECT_EQ(Snapshot(appOneFolder_), expected);
    EXPECT_EQ(LogLinesWith("[INFO] Updated 'App.One' to v2.0 (2 files updated, 1 unchanged)").size(), 1u);
    EXPECT_TRUE(EntryNames(PackageTempFolder(L"App.One")).empty()) << "no backup, staging or extraction is left";
    EXPECT_EQ(Registration(L"App.One").value_or(Models::InstalledPackage{}).Version, L"2.0");
    EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, kAppOneSettingsKey, L"Version"), L"2.0");
    EXPECT_EQ(PayloadRecordVersions(L"App.One"), std::vector<std::wstring>{L"2.0"}) << "1.0's settings were undone";
    EXPECT_TRUE(Issues().empty());
    EXPECT_TRUE(probe.UnsignalledWhileUpdating());
    EXPECT_EQ(probe.WatcherExitCodeWithin(20000), 0u) << "the watcher woke when the update ended";
    EXPECT_TRUE(probe.GoneOnceReleased()) << "the launcher released the event";
}

// The installed manifest names the package in other letters: still the same package, updated in place.
TEST_F(InPlaceUpdateTest, ManifestNamingThePackageInOtherLettersIsUpdatedInPlace) {
    const std::wstring manifest = Win32::JoinPath(appOneFolder_, L"package-manifest.json");
    std::string text = ReadBinaryFile(manifest);
    const std::size_t id = text.find("\"App.One\"");
    ASSERT_NE(id, std::string::npos);
    text.replace(id, 9, "\"APP.ONE\"");
    WriteTextFile(manifest, text);

    RunCycle(kAppOneVersionTwo);

    EXPECT_EQ(LogLinesWith("[INFO] Updated 'App.One' to v2.0 (2 files updated, 1 unchanged)").size(), 1u);
    EXPECT_TRUE(LogLinesWith("treating as orphaned").empty());
    EXPECT_EQ(ReadBinaryFile(manifest), InstalledFiles(L"app-one-2.0").at(L"package-manifest.json"));
    EXPECT_EQ(ReadBinaryFile(Win32::JoinPath(appOneFolder_, L"user-notes.txt")), "kept through every update");
    EXPECT_EQ(Registration(L"App.One").value_or(Models::InstalledPackage{}).Version, L"2.0");
    // A manifest that is no longer the registered one (by its hash) is what an interrupted update
    // leaves, and the report says so; the update is the same.
    EXPECT_EQ(IssueTypes(OnlyReport()), std::vector<std::string>{"package-update-interrupted"});
}

TEST_F(InPlaceUpdateTest, LockedChangedFileBlocksTheUpdateAndChangesNothing) {
    UpdateEventProbe probe(L"App.One");
    ASSERT_TRUE(probe.Watching());
    // Another program reads the file, sharing it for reading only: it cannot be replaced now.
    const HeldFile held(Win32::JoinPath(appOneFolder_, L"bin\\app.txt"), L"read");
    ASSERT_TRUE(held.Holding());

    EXPECT_FALSE(Install(kAppOneVersionTwo));

    ExpectVersionOneUnchanged();
    EXPECT_EQ(Issues(), std::vector<std::string>{"package-update-blocked"});
    EXPECT_EQ(IssueText(0), "Cannot update: 1 file(s) are locked and need updating: bin\\app.txt");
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
    updateSteps.emplace([&](UpdateStep step, std::size_t) {
        if (step == UpdateStep::ManifestCopied) {
            Win32::WriteFile(program, "written by another program");
        }
    });

    EXPECT_FALSE(Install(kAppOneVersionTwo));

    ExpectVersionOneUnchanged();
    EXPECT_FALSE(Win32::FileExists(Win32::JoinPath(appOneFolder_, L"data\\extra.txt"))) << "created files go";
    EXPECT_EQ(Issues(), std::vector<std::string>{"package-verification-failed"});
    EXPECT_THAT(IssueText(0), StartsWith("Verification failed for 'App.One': Hash mismatch: bin\\app.txt "
                                         "(expected: "));
    EXPECT_EQ(LogLinesWith("[INFO] Restored 2 file(s) from backup").size(), 1u);
    EXPECT_TRUE(LeftInTheTemporaryFolder().empty()) << "the backup and the staged payload are gone";
    const std::wstring extraction = Win32::JoinPath(PackageTempFolder(L"App.One"), L"app-one-2.0");
    EXPECT_TRUE(Win32::FileExists(Win32::JoinPath(extraction, L"bin\\app.txt")));
    EXPECT_FALSE(Win32::FileExists(Win32::JoinPath(extraction, L"config\\settings.hkcu.reg")))
        << "the extraction lacks its payload, so the next cycle downloads again";
}

// As above, but the program that changed the file keeps it open: it cannot be put back, so the
// backup stays with the old content for whoever repairs it, and the failure is reported.
TEST_F(InPlaceUpdateTest, FileThatCannotBePutBackKeepsTheBackupWithItsOldContent) {
    const std::wstring program = Win32::JoinPath(appOneFolder_, L"bin\\app.txt");
    std::unique_ptr<HeldFile> holder;
    updateSteps.emplace([&](UpdateStep step, std::size_t) {
        if (step == UpdateStep::ManifestCopied) {
            Win32::WriteFile(program, "written by another program");
            holder = std::make_unique<HeldFile>(program, L"none");
        }
    });

    EXPECT_FALSE(Install(kAppOneVersionTwo));

    ASSERT_TRUE(holder && holder->Holding());
    holder.reset();
    EXPECT_EQ(Issues(),
              (std::vector<std::string>{"package-verification-failed", "package-restore-from-backup-failed"}));
    EXPECT_THAT(IssueText(1), StartsWith("Failed to restore 'bin\\app.txt': "));
    EXPECT_EQ(LogLinesWith("[ERROR] Backup restoration partially failed: 1 restored, 1 failed").size(), 1u);
    const auto left = LeftInTheTemporaryFolder();
    ASSERT_EQ(left.size(), 1u);
    ASSERT_THAT(Narrow(left[0]), StartsWith("backup-"));
    EXPECT_EQ(left[0].size(), std::wstring(L"backup-").size() + 32);
    const std::wstring backup = Win32::JoinPath(PackageTempFolder(L"App.One"), left[0]);
    EXPECT_EQ(LogLinesWith("[WARNING] Preserving backup directory '" + Narrow(backup) +
                           "' because rollback restoration was incomplete")
                  .size(),
              1u);
    EXPECT_EQ(ReadBinaryFile(Win32::JoinPath(backup, L"bin\\app.txt")), before_.at(L"bin\\app.txt"))
        << "nothing of the old version is lost";
    Files expected = before_;
    expected[L"bin\\app.txt"] = "written by another program";
    EXPECT_EQ(Snapshot(appOneFolder_), expected) << "every other file is back";
    EXPECT_EQ(Registration(L"App.One").value_or(Models::InstalledPackage{}).Version, L"1.0");
}

// --- A backup that another program changed ---

struct TamperCase {
    std::string name;
    // What the other program does to the backup, given the backup folder, once every file is copied.
    std::function<void(const std::wstring& backup)> tamper;
    // The file the rollback must not take from the backup.
    std::wstring file;
    // The fixture whose content of that file the installation holds after, none for no file.
    std::optional<std::wstring> contentOf;
    bool restoreFails;
};

class TamperedBackup : public InPlaceUpdateTest, public ::testing::WithParamInterface<TamperCase> {
protected:
    // The backup folder of the update now running.
    static std::wstring RunningBackup() {
        for (const auto& name : EntryNames(PackageTempFolder(L"App.One"))) {
            if (name.starts_with(L"backup-")) {
                return Win32::JoinPath(PackageTempFolder(L"App.One"), name);
            }
        }
        return L"";
    }
};

// The backup lies in the user's temporary folder: the rollback takes from it only what the analysis
// saw in the installation, checked by its hash. A copy that is missing or changed is a failed restore
// that keeps the backup, never a success over foreign content; a file put in beside is never taken.
TEST_P(TamperedBackup, IsNotTakenForTheOldVersion) {
    const TamperCase& c = GetParam();
    const std::wstring extractionManifest =
        Win32::JoinPath(PackageTempFolder(L"App.One"), L"app-one-2.0\\package-manifest.json");
    std::wstring backup;
    updateSteps.emplace([&](UpdateStep step, std::size_t done) {
        if (step == UpdateStep::FileInstalled && done == 2) {
            backup = RunningBackup();
            c.tamper(backup);
            // Then the manifest copy fails, and the rollback runs.
            Win32::DeleteFileOrThrow(extractionManifest);
        }
    });

    EXPECT_FALSE(Install(kAppOneVersionTwo));

    ASSERT_FALSE(backup.empty()) << "the backup was made";
    const std::wstring installed = Win32::JoinPath(appOneFolder_, c.file);
    EXPECT_EQ(Win32::FileExists(installed) ? std::optional(ReadBinaryFile(installed)) : std::nullopt,
              c.contentOf ? std::optional(InstalledFiles(*c.contentOf).at(c.file)) : std::nullopt)
        << "nothing of the backup's foreign content reached the installation";
    EXPECT_EQ(Registration(L"App.One").value_or(Models::InstalledPackage{}).Version, L"1.0");
    if (!c.restoreFails) {
        EXPECT_EQ(Issues(), std::vector<std::string>{"package-copy-manifest-failed"});
        EXPECT_EQ(LogLinesWith("[INFO] Restored 2 file(s) from backup").size(), 1u);
        ExpectVersionOneUnchanged();
        return;
    }
    EXPECT_EQ(Issues(),
              (std::vector<std::string>{"package-copy-manifest-failed", "package-restore-from-backup-failed"}));
    EXPECT_THAT(IssueText(1), StartsWith("Failed to restore '" + Narrow(c.file) + "': "));
    EXPECT_TRUE(LogLinesWith("Restored 2 file(s) from backup").empty());
    EXPECT_EQ(LogLinesWith("[ERROR] Backup restoration partially failed: 1 restored, 1 failed").size(), 1u);
    EXPECT_EQ(LogLinesWith("[WARNING] Preserving backup directory '" + Narrow(backup) +
                           "' because rollback restoration was incomplete")
                  .size(),
              1u);
    EXPECT_TRUE(Win32::DirectoryExists(backup)) << "kept for whoever repairs it";
}

INSTANTIATE_TEST_SUITE_P(
    Changes, TamperedBackup,
    ::testing::Values(TamperCase{"ACopyRewritten",
                                 [](const std::wstring& backup) {
                                     Win32::WriteFile(Win32::JoinPath(backup, L"bin\\app.txt"), "foreign content");
                                 },
                                 L"bin\\app.txt", L"app-one-2.0", true},
                      TamperCase{"ACopyDeleted",
                                 [](const std::wstring& backup) {
                                     Win32::DeleteFileOrThrow(Win32::JoinPath(backup, L"bin\\app.txt"));
                                 },
                                 L"bin\\app.txt", L"app-one-2.0", true},
                      // The update created data\extra.txt: a file put into the backup under its name is no old content.
                      TamperCase{"AFilePutInForACreatedOne",
                                 [](const std::wstring& backup) {
                                     Tests::WriteTextFile(Win32::JoinPath(backup, L"data\\extra.txt"),
                                                          "foreign content");
                                 },
                                 L"data\\extra.txt", std::nullopt, false}),
    [](const auto& info) { return info.param.name; });

// The installed manifest was saved again by a tool that writes UTF-16: the folder still holds the same
// package, so it is updated in place rather than set aside as an orphan.
TEST_F(InPlaceUpdateTest, InstalledManifestInUtf16IsStillRecognisedAsThePackage) {
    const std::wstring manifest = Win32::JoinPath(appOneFolder_, L"package-manifest.json");
    Win32::WriteFile(manifest, EncodedWithByteOrderMark(Widen(ReadBinaryFile(manifest)), "UTF-16 LE"));

    RunCycle(kAppOneVersionTwo);

    EXPECT_TRUE(LogLinesWith("Failed to read existing manifest").empty());
    EXPECT_TRUE(LeftInTheTemporaryFolder().empty()) << "nothing was set aside as an orphan";
    EXPECT_EQ(LogLinesWith("[INFO] Updated 'App.One' to v2.0 (2 files updated, 1 unchanged)").size(), 1u);
    EXPECT_EQ(ReadBinaryFile(Win32::JoinPath(appOneFolder_, L"user-notes.txt")), "kept through every update");
    EXPECT_EQ(Registration(L"App.One").value_or(Models::InstalledPackage{}).Version, L"2.0");
    EXPECT_EQ(IssueTypes(OnlyReport()), std::vector<std::string>{"package-update-interrupted"})
        << "the manifest is no longer the registered one, by its hash";
}

// The backup is made in the user's temporary folder, where the user may put a link in while it is
// made: the copy of the installed manifest must not be written to where the link points.
TEST_F(InPlaceUpdateTest, LinkPutIntoTheBackupWhileItIsMadeIsNotWrittenThroughAndTheUpdateStops) {
    const TemporaryDirectory outside;
    WriteTextFile(outside.File(L"victim.txt"), "must stay");
    std::unique_ptr<SymbolicLink> link;
    updateSteps.emplace([&](UpdateStep step, std::size_t) {
        if (step != UpdateStep::FileBackedUp || link) {
            return;
        }
        for (const auto& name : EntryNames(PackageTempFolder(L"App.One"))) {
            if (name.starts_with(L"backup-")) {
                const std::wstring backup = Win32::JoinPath(PackageTempFolder(L"App.One"), name);
                link = std::make_unique<SymbolicLink>(Win32::JoinPath(backup, L"package-manifest.json"),
                                                      outside.File(L"victim.txt"));
            }
        }
    });

    EXPECT_FALSE(Install(kAppOneVersionTwo));

    ASSERT_TRUE(link != nullptr) << "the backup was being made";
    EXPECT_EQ(ReadBinaryFile(outside.File(L"victim.txt")), "must stay");
    EXPECT_EQ(ListFiles(outside.Path()), std::vector<std::wstring>{L"victim.txt"});
    link.reset();
    ExpectVersionOneUnchanged();
    ASSERT_THAT(Issues(), Contains("package-update-backup-failed"));
    EXPECT_THAT(IssueText(0), StartsWith("Backup failed: "));
    EXPECT_THAT(IssueText(0), HasSubstr("package-manifest.json' leads through"));
}

// --- Links in the installation, where the user may put them ---

struct LinkCase {
    std::string name;
    // What is replaced by a link to a copy of it outside the package: the installation folder itself
    // when empty, else a folder or a file inside it.
    std::wstring linked;
};

class LinkedInstallation : public InPlaceUpdateTest, public ::testing::WithParamInterface<LinkCase> {};

// An update writes only into the package's own folder: a link at the installation folder, at a folder
// inside it or at one of its files is never written through. The update is refused, naming the link,
// and what the link points to stays as it was.
TEST_P(LinkedInstallation, IsNotWrittenThroughAndTheUpdateIsRefused) {
    const TemporaryDirectory outside;
    const std::wstring linked =
        GetParam().linked.empty() ? appOneFolder_ : Win32::JoinPath(appOneFolder_, GetParam().linked);
    const std::wstring moved = outside.File(L"moved");
    ASSERT_TRUE(::MoveFileExW(linked.c_str(), moved.c_str(), 0));
    const SymbolicLink link(linked, moved);
    const Files outsideBefore = Snapshot(outside.Path());

    EXPECT_FALSE(Install(kAppOneVersionTwo));

    EXPECT_EQ(Snapshot(outside.Path()), outsideBefore) << "nothing was written through the link";
    EXPECT_TRUE(SymbolicLink::Exists(linked));
    EXPECT_EQ(Registration(L"App.One").value_or(Models::InstalledPackage{}).Version, L"1.0");
    EXPECT_THAT(IssueText(0), HasSubstr("leads through '" + Narrow(linked) + "', a link"));
    EXPECT_TRUE(LeftInTheTemporaryFolder().empty()) << "refused before the backup";
}

INSTANTIATE_TEST_SUITE_P(Places, LinkedInstallation,
                         ::testing::Values(LinkCase{"TheInstallationFolder", L""}, LinkCase{"AFolderInside", L"bin"},
                                           LinkCase{"AFileInside", L"bin\\app.txt"}),
                         [](const auto& info) { return info.param.name; });

// Writing the new version's payload record fails (a folder stands where the record goes): nothing
// of the payload transaction is committed, and the files are rolled back.
TEST_F(InPlaceUpdateTest, PayloadThatFailsToApplyRollsBackAndLeavesTheRegistry) {
    const std::wstring records =
        Folders::PackageFolders::PayloadRecordDirectory(L"App.One", L"2.0", Models::InstallationType::PerUser);
    Win32::CreateDirectories(Win32::JoinPath(records, L"settings.hkcu.reg.applied"));
    UpdateEventProbe probe(L"App.One");

    EXPECT_FALSE(Install(kAppOneVersionTwo));

    ExpectVersionOneUnchanged();
    EXPECT_FALSE(Win32::FileExists(Win32::JoinPath(appOneFolder_, L"data\\extra.txt")));
    EXPECT_EQ(Issues(), std::vector<std::string>{"registry-application-failed"});
    EXPECT_TRUE(LeftInTheTemporaryFolder().empty());
    EXPECT_EQ(probe.WatcherExitCodeWithin(20000), 0u);
}

// --- One file met more than once ---

// A manifest may name one file under several spellings. The update looks at the file once, so it never
// takes it for a file another program holds (its own lock test meeting its own hashing), and backs it
// up and replaces it once.
TEST_F(InstallerTest, FileNamedUnderSeveralSpellingsIsUpdatedOnce) {
    RunCycle({L"App.Spelled", L"1.0", L"app-spelled-1.0"});
    ASSERT_EQ(Registration(L"App.Spelled").value_or(Models::InstalledPackage{}).Version, L"1.0");

    RunCycle({L"App.Spelled", L"2.0", L"app-spelled-2.0"});

    EXPECT_EQ(Registration(L"App.Spelled").value_or(Models::InstalledPackage{}).Version, L"2.0");
    EXPECT_TRUE(Snapshot(TestPackageFolder(L"App.Spelled")) == InstalledFiles(L"app-spelled-2.0"));
    const auto report = OnlyReport();
    EXPECT_EQ(report.value("level", ""), "info");
    EXPECT_TRUE(IssueTypes(report).empty()) << IssueMessage(report, 0);
}

// Files of the installation that are names of a file outside the package (hard links), one of them or
// two (which the update would then meet twice): the update looks at each file once and gives each name
// a file of its own, so the file outside keeps its content.
class HardLinkedFiles : public InstallerTest, public ::testing::WithParamInterface<std::vector<std::wstring>> {};

TEST_P(HardLinkedFiles, GetFilesOfTheirOwnAndTheFileOutsideKeepsItsContent) {
    RunCycle({L"App.Linked", L"1.0", L"app-linked-1.0"});
    const std::wstring folder = TestPackageFolder(L"App.Linked");
    const TemporaryDirectory outside;
    const std::wstring victim = outside.File(L"victim.bin");
    const std::string before = ReadBinaryFile(Win32::JoinPath(folder, L"a.bin"));
    Win32::WriteFile(victim, before);
    for (const std::wstring& name : GetParam()) {
        const std::wstring path = Win32::JoinPath(folder, name);
        Win32::DeleteFileOrThrow(path);
        ASSERT_TRUE(::CreateHardLinkW(path.c_str(), victim.c_str(), nullptr)) << ::GetLastError();
    }

    RunCycle({L"App.Linked", L"2.0", L"app-linked-2.0"});

    EXPECT_TRUE(ReadBinaryFile(victim) == before) << "nothing was written through a hard link";
    EXPECT_TRUE(Snapshot(folder) == InstalledFiles(L"app-linked-2.0"));
    EXPECT_EQ(Registration(L"App.Linked").value_or(Models::InstalledPackage{}).Version, L"2.0");
    const auto report = OnlyReport();
    EXPECT_TRUE(IssueTypes(report).empty()) << IssueMessage(report, 0);
}

INSTANTIATE_TEST_SUITE_P(Names, HardLinkedFiles,
                         ::testing::Values(std::vector<std::wstring>{L"a.bin"},
                                           std::vector<std::wstring>{L"a.bin", L"b.bin"}),
                         [](const auto& info) { return info.param.size() == 1 ? "One" : "Two"; });

// --- Long paths ---

// App.Long's files lie about 300 characters deep: installing, updating in place (its backup about 40
// characters deeper still) and rolling back all reach them.
TEST_F(InstallerTest, PackageWithPathsPastTheOldLimitIsInstalledUpdatedAndRolledBack) {
    const std::wstring folder = TestPackageFolder(L"App.Long");
    RunCycle({L"App.Long", L"1.0", L"app-long-1.0"});
    ASSERT_TRUE(Snapshot(folder) == InstalledFiles(L"app-long-1.0")) << ReadTodaysLog();
    std::size_t longest = 0;
    for (const auto& [name, bytes] : Snapshot(folder)) {
        longest = std::max(longest, Win32::JoinPath(folder, name).size());
    }
    EXPECT_GT(longest, 340u);

    RunCycle({L"App.Long", L"2.0", L"app-long-2.0"});

    EXPECT_TRUE(Snapshot(folder) == InstalledFiles(L"app-long-2.0")) << ReadTodaysLog();
    EXPECT_EQ(Registration(L"App.Long").value_or(Models::InstalledPackage{}).Version, L"2.0");
    EXPECT_TRUE(IssueTypes(OnlyReport()).empty()) << IssueMessage(OnlyReport(), 0);

    // Back to 1.0, whose copied files another program changes: the rollback puts 2.0 back.
    updateSteps.emplace([&](UpdateStep step, std::size_t) {
        if (step == UpdateStep::ManifestCopied) {
            Win32::WriteFile(Win32::JoinPath(folder, L"small.txt"), "written by another program");
        }
    });
    RunCycle({L"App.Long", L"1.0", L"app-long-1.0"});

    EXPECT_TRUE(Snapshot(folder) == InstalledFiles(L"app-long-2.0")) << ReadTodaysLog();
    EXPECT_EQ(IssueTypes(OnlyReport()),
              (std::vector<std::string>{"package-verification-failed", "package-installation-failed"}));
    EXPECT_EQ(LogLinesWith("[INFO] Restored 2 file(s) from backup").size(), 1u) << ReadTodaysLog();
}

// A program that waits for the update to end must find the package in its new state when it wakes:
// the event stays unsignalled through the shortcut and the registration, which follow the files.
TEST_F(InstallerTest, UpdateEventStaysUnsignalledUntilTheShortcutAndTheRegistrationAreWritten) {
    RunCycle({L"App.Prog", L"1.0", L"app-prog-1.0"});
    ASSERT_EQ(Registration(L"App.Prog").value_or(Models::InstalledPackage{}).Version, L"1.0");
    // The shortcut is then written by starting a program, which the probe samples; this one (a test tool
    // given arguments it refuses) leaves no shortcut, which only costs an issue.
    SetMachineSetting(L"UsePowerShellShortcuts", 1u);
    Seams::PowerShellPath powerShell(Win32::JoinPath(TestBinaryDirectory(), L"EventWatcher.exe"));
    UpdateEventProbe probe(L"App.Prog");
    ASSERT_TRUE(probe.Watching());

    RunCycle({L"App.Prog", L"2.0", L"app-prog-2.0"});

    powerShell.Restore();
    EXPECT_EQ(Registration(L"App.Prog").value_or(Models::InstalledPackage{}).Version, L"2.0");
    EXPECT_EQ(probe.ProgramStartSamples(), 1) << "the shortcut's program was started once";
    EXPECT_TRUE(probe.UnsignalledWhileUpdating()) << "unsignalled at every lock test and at the shortcut";
    EXPECT_EQ(probe.WatcherExitCodeWithin(20000), 0u) << "the watcher woke when the installation ended";
    EXPECT_EQ(probe.VersionSeenOnWaking(), L"2.0") << "and found the new version registered";
    EXPECT_TRUE(probe.GoneOnceReleased());
}

}  // namespace
}  // namespace Fenwix::Launcher::Tests
