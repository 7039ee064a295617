#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/Text.h"
#include "Launcher/Base/Win32ContextException.h"
#include "Launcher/Install/SmartUpdateAnalyzer.h"
#include "Launcher/Win32/Crypto.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Support/Seams.h"
#include "Support/TestEnvironment.h"

namespace Fenwix::Launcher::Install {
namespace {

using Models::FileLocation;
using Models::FileUpdateAction;
using Models::FileUpdatePlan;
using Models::PackageFile;
using Models::PackageManifest;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Tests::HeldFile;
using Tests::Narrow;

constexpr char kOldManifest[] = "{\"packageId\":\"tool\",\"version\":\"1.0\"}";
constexpr char kNewManifest[] = "\xEF\xBB\xBF{ \"packageId\" : \"tool\",\r\n  \"version\" : \"2.0\" }";

std::wstring HashOf(std::string_view content) {
    Win32::Sha256 sha256;
    sha256.Update(std::as_bytes(std::span(content.data(), content.size())));
    static constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
    std::wstring text;
    for (const std::uint8_t byte : sha256.Finish()) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

struct Entry {
    std::wstring name;
    std::string content;
    FileLocation location = FileLocation::PackageContent;
};

PackageManifest ManifestOf(const std::vector<Entry>& entries) {
    PackageManifest manifest;
    manifest.PackageId = L"tool";
    manifest.Files.emplace();
    for (const Entry& entry : entries) {
        manifest.Files->push_back(PackageFile{entry.name, HashOf(entry.content), entry.location});
    }
    return manifest;
}

// Every file below a folder with its content.
std::map<std::wstring, std::string> Snapshot(const std::wstring& folder) {
    std::map<std::wstring, std::string> files;
    if (Win32::DirectoryExists(folder)) {
        for (const std::wstring& relative : Win32::ListFilesBelow(folder)) {
            files[relative] = Win32::ReadFile(Win32::JoinPath(folder, relative));
        }
    }
    return files;
}

std::vector<std::wstring> IssueTypes(const Reports::OperationIssues& issues) {
    std::vector<std::wstring> types;
    for (const auto& issue : issues.Items()) {
        types.push_back(issue.Type.value_or(L""));
    }
    return types;
}

std::string OnlyMessage(const Reports::OperationIssues& issues) {
    EXPECT_EQ(issues.Count(), 1);
    return issues.Count() == 0 ? std::string() : Narrow(issues.Items().front().Message.value_or(L""));
}

class SmartUpdateAnalyzerTest : public Tests::LauncherStateTest {
protected:
    void Write(const std::wstring& folder, const std::wstring& name, std::string_view content) {
        Tests::WriteTextFile(Win32::JoinPath(folder, name), content);
    }
    static std::string Read(const std::wstring& folder, const std::wstring& name) {
        return Win32::ReadFile(Win32::JoinPath(folder, name));
    }
    static bool Exists(const std::wstring& folder, const std::wstring& name) {
        return Win32::FileExists(Win32::JoinPath(folder, name));
    }
    static std::string Log() { return Tests::ReadTodaysLog(); }

    // An installed version 1.0 and an extracted version 2.0 of one package: a.txt unchanged,
    // b.txt and sub\c.txt changed, new\d.txt new, old.txt only in 1.0, and a payload file.
    void LayOutTwoVersions() {
        Write(install_, L"a.txt", "same");
        Write(install_, L"b.txt", "old b");
        Write(install_, L"sub\\c.txt", "old c");
        Write(install_, L"old.txt", "only in the old version");
        Write(install_, L"package-manifest.json", kOldManifest);
        Write(extraction_, L"a.txt", "same");
        Write(extraction_, L"b.txt", "new b");
        Write(extraction_, L"sub\\c.txt", "new c");
        Write(extraction_, L"new\\d.txt", "new d");
        Write(extraction_, L"settings.hkcu.reg", "payload");
        Write(extraction_, L"package-manifest.json", kNewManifest);
        newManifest_ = ManifestOf({{L"a.txt", "same"},
                                   {L"b.txt", "new b"},
                                   {L"sub\\c.txt", "new c"},
                                   {L"new\\d.txt", "new d"},
                                   {L"settings.hkcu.reg", "payload", FileLocation::Registry}});
    }

    // The update's steps up to the verification, each of which must succeed.
    void BackUpAndCopyTheNewVersion(const std::vector<FileUpdatePlan>& plans) {
        ASSERT_TRUE(Install::SmartUpdateAnalyzer::BackupFilesForUpdate(install_, plans, backup_, &issues_));
        ASSERT_TRUE(Install::SmartUpdateAnalyzer::InstallNewFiles(extraction_, install_, plans, &issues_));
        ASSERT_TRUE(Install::SmartUpdateAnalyzer::CopyPackageManifest(extraction_, install_, &issues_));
    }

    std::vector<FileUpdatePlan> FilesToUpdate() {
        return Install::SmartUpdateAnalyzer::AnalyzeUpdate(install_, newManifest_).FilesToUpdate();
    }

    Tests::TemporaryDirectory sandbox_;
    const std::wstring install_ = sandbox_.File(L"install");
    const std::wstring extraction_ = sandbox_.File(L"extraction");
    const std::wstring backup_ = sandbox_.File(L"backup");
    PackageManifest newManifest_;
    Reports::OperationIssues issues_;
};

// --- The decision per file ---

struct ActionCase {
    const char* label;
    bool exists;
    std::optional<std::wstring> currentHash;
    bool locked;
    FileUpdateAction expected;
};

void PrintTo(const ActionCase& actionCase, std::ostream* out) { *out << actionCase.label; }

class FileActions : public ::testing::TestWithParam<ActionCase> {};

TEST_P(FileActions, FollowPresenceContentAndLock) {
    const ActionCase& row = GetParam();
    EXPECT_EQ(Install::SmartUpdateAnalyzer::DetermineFileAction(row.currentHash, L"ABC123", row.locked, row.exists),
              row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FileActions,
    ::testing::Values(ActionCase{"missing", false, std::nullopt, false, FileUpdateAction::Create},
                      ActionCase{"missingEvenIfLocked", false, std::nullopt, true, FileUpdateAction::Create},
                      ActionCase{"sameContent", true, L"ABC123", false, FileUpdateAction::Skip},
                      ActionCase{"sameContentOtherCase", true, L"abc123", false, FileUpdateAction::Skip},
                      ActionCase{"sameContentLocked", true, L"ABC123", true, FileUpdateAction::Skip},
                      ActionCase{"changedLocked", true, L"FFFF", true, FileUpdateAction::Blocked},
                      ActionCase{"changed", true, L"FFFF", false, FileUpdateAction::Update},
                      ActionCase{"unreadableLocked", true, std::nullopt, true, FileUpdateAction::Blocked},
                      ActionCase{"unreadable", true, std::nullopt, false, FileUpdateAction::Update}),
    [](const auto& info) { return std::string(info.param.label); });

// --- The lock test ---

struct LockCase {
    const char* label;
    const wchar_t* heldWith;  // share mode of another process holding the file; null: nobody
    bool expected;
};

void PrintTo(const LockCase& lockCase, std::ostream* out) { *out << lockCase.label; }

class FileLocks : public SmartUpdateAnalyzerTest, public ::testing::WithParamInterface<LockCase> {};

TEST_P(FileLocks, CountEveryFileThatCannotBeOpenedExclusively) {
    const LockCase& row = GetParam();
    const std::wstring path = sandbox_.File(L"file.bin");
    Tests::WriteTextFile(path, "content");
    std::optional<HeldFile> holder;
    if (row.heldWith != nullptr) {
        holder.emplace(path, row.heldWith);
        ASSERT_TRUE(holder->Holding());
    }

    EXPECT_EQ(Install::SmartUpdateAnalyzer::IsFileLocked(path), row.expected);

    holder.reset();
    EXPECT_FALSE(Install::SmartUpdateAnalyzer::IsFileLocked(path)) << "the test's own open is closed again";
}

INSTANTIATE_TEST_SUITE_P(Table, FileLocks,
                         ::testing::Values(LockCase{"free", nullptr, false}, LockCase{"heldExclusively", L"none", true},
                                           LockCase{"heldWithReadsShared", L"read", true},
                                           LockCase{"heldWithReadsAndWritesShared", L"readwrite", true}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(SmartUpdateAnalyzerTest, FileTheSystemWillNotOpenForWritingCountsAsLocked) {
    // Windows refuses to open a read-only file, or one the user may not write, for writing; Wine
    // running as root opens it, so its answer is stood in for here.
    const std::wstring readOnly = Win32::JoinPath(install_, L"readonly.txt");
    Write(install_, L"readonly.txt", "old");
    Write(install_, L"free.txt", "old");
    ASSERT_TRUE(::SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
    Tests::Seams::ExclusiveOpen refusal(
        [&](const std::wstring& path) -> DWORD { return path == readOnly ? ERROR_ACCESS_DENIED : ERROR_SUCCESS; });

    const auto result = Install::SmartUpdateAnalyzer::AnalyzeUpdate(
        install_, ManifestOf({{L"readonly.txt", "new"}, {L"free.txt", "new"}}));
    refusal.Restore();
    ::SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);

    EXPECT_EQ(result.FilePlans, (std::vector<FileUpdatePlan>{
                                    {L"readonly.txt", HashOf("old"), HashOf("new"), true, FileUpdateAction::Blocked},
                                    {L"free.txt", HashOf("old"), HashOf("new"), false, FileUpdateAction::Update}}));
}

TEST_F(SmartUpdateAnalyzerTest, MissingFileIsNotLocked) {
    EXPECT_FALSE(Install::SmartUpdateAnalyzer::IsFileLocked(sandbox_.File(L"missing.bin")));
}

TEST_F(SmartUpdateAnalyzerTest, OnlySharingAndLockViolationsAreLockErrors) {
    const std::wstring held = sandbox_.File(L"held.txt");
    Tests::WriteTextFile(held, "held");
    Tests::WriteTextFile(sandbox_.File(L"source.txt"), "source");
    const HeldFile holder(held, L"read");
    ASSERT_TRUE(holder.Holding());
    try {
        Win32::CopyFileOrThrow(sandbox_.File(L"source.txt"), held, true);
        FAIL() << "copying over a held file succeeded";
    } catch (const std::exception& error) {
        EXPECT_TRUE(Install::SmartUpdateAnalyzer::IsFileLockException(error)) << error.what();
    }

    EXPECT_TRUE(Install::SmartUpdateAnalyzer::IsFileLockException(Base::Win32ContextException(33, L"locked range")));
    for (const std::int32_t code : {2, 5, 80, 112}) {
        EXPECT_FALSE(Install::SmartUpdateAnalyzer::IsFileLockException(Base::Win32ContextException(code, L"other")))
            << code;
    }
    EXPECT_FALSE(Install::SmartUpdateAnalyzer::IsFileLockException(Base::IoError(L"is being used by another process")));
}

// --- The analysis ---

TEST_F(SmartUpdateAnalyzerTest, AnalysisPlansEveryContentFileInManifestOrder) {
    Write(install_, L"same.txt", "same");
    Write(install_, L"sameHeld.txt", "same held");
    Write(install_, L"changed.txt", "old");
    Write(install_, L"changedShared.txt", "old shared");
    Write(install_, L"changedExclusive.txt", "old exclusive");
    const HeldFile sameHeld(Win32::JoinPath(install_, L"sameHeld.txt"), L"read");
    const HeldFile shared(Win32::JoinPath(install_, L"changedShared.txt"), L"read");
    const HeldFile exclusive(Win32::JoinPath(install_, L"changedExclusive.txt"), L"none");
    const PackageManifest manifest = ManifestOf({{L"same.txt", "same"},
                                                 {L"sameHeld.txt", "same held"},
                                                 {L"settings.hkcu.reg", "payload", FileLocation::Registry},
                                                 {L"changed.txt", "new"},
                                                 {L"changedShared.txt", "new"},
                                                 {L"changedExclusive.txt", "new"},
                                                 {L"folder\\created.txt", "created"}});

    const Models::UpdateAnalysisResult result = Install::SmartUpdateAnalyzer::AnalyzeUpdate(install_, manifest);

    const std::wstring newHash = HashOf("new");
    const std::vector<FileUpdatePlan> expected{
        {L"same.txt", HashOf("same"), HashOf("same"), false, FileUpdateAction::Skip},
        {L"sameHeld.txt", HashOf("same held"), HashOf("same held"), true, FileUpdateAction::Skip},
        {L"changed.txt", HashOf("old"), newHash, false, FileUpdateAction::Update},
        {L"changedShared.txt", HashOf("old shared"), newHash, true, FileUpdateAction::Blocked},
        {L"changedExclusive.txt", std::nullopt, newHash, true, FileUpdateAction::Blocked},
        {L"folder\\created.txt", std::nullopt, HashOf("created"), false, FileUpdateAction::Create}};
    EXPECT_EQ(result.FilePlans, expected);
    EXPECT_EQ(Narrow(result.GetBlockedReason()),
              "Cannot update: 2 file(s) are locked and need updating: changedShared.txt, changedExclusive.txt");
    EXPECT_THAT(
        Log(), HasSubstr("Hash computation failed for '" + Narrow(Win32::JoinPath(install_, L"changedExclusive.txt"))));
}

// Files are hashed a few at once; plans, verification errors and warnings still follow the manifest.
TEST_F(SmartUpdateAnalyzerTest, ManyFilesArePlannedAndVerifiedInManifestOrder) {
    constexpr int kFiles = 240;
    std::vector<Entry> entries;
    std::vector<FileUpdatePlan> expectedPlans;
    std::vector<std::wstring> expectedErrors;
    std::vector<std::wstring> unreadable;
    std::vector<std::unique_ptr<HeldFile>> held;
    for (int i = 0; i < kFiles; ++i) {
        const std::wstring name = L"f" + std::to_wstring(i / 40) + L"\\" + std::to_wstring(i) + L".txt";
        const std::string wanted = "content " + std::to_string(i);
        entries.push_back({name, wanted});
        switch (i % 4) {
            case 0:
                Write(install_, name, wanted);
                expectedPlans.push_back({name, HashOf(wanted), HashOf(wanted), false, FileUpdateAction::Skip});
                break;
            case 1:
                Write(install_, name, "old");
                expectedPlans.push_back({name, HashOf("old"), HashOf(wanted), false, FileUpdateAction::Update});
                expectedErrors.push_back(L"Hash mismatch: " + name + L" (expected: " + HashOf(wanted) + L", actual: " +
                                         HashOf("old") + L")");
                break;
            case 2:
                expectedPlans.push_back({name, std::nullopt, HashOf(wanted), false, FileUpdateAction::Create});
                expectedErrors.push_back(L"Missing file: " + name);
                break;
            default:
                Write(install_, name, wanted);
                if (i % 80 == 3) {
                    held.push_back(std::make_unique<HeldFile>(Win32::JoinPath(install_, name), L"none"));
                    unreadable.push_back(Win32::JoinPath(install_, name));
                    expectedPlans.push_back({name, std::nullopt, HashOf(wanted), true, FileUpdateAction::Blocked});
                    expectedErrors.push_back(L"Hash mismatch: " + name + L" (expected: " + HashOf(wanted) +
                                             L", actual: null)");
                } else {
                    expectedPlans.push_back({name, HashOf(wanted), HashOf(wanted), false, FileUpdateAction::Skip});
                }
        }
    }
    const PackageManifest manifest = ManifestOf(entries);

    EXPECT_EQ(Install::SmartUpdateAnalyzer::AnalyzeUpdate(install_, manifest).FilePlans, expectedPlans);
    std::vector<std::wstring> errors;
    EXPECT_FALSE(Install::SmartUpdateAnalyzer::VerifyInstallation(install_, manifest, errors));
    EXPECT_EQ(errors, expectedErrors);

    // Each pass logged the unreadable files' warnings in manifest order.
    const std::string log = Log();
    std::size_t at = 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (const std::wstring& path : unreadable) {
            at = log.find("Hash computation failed for '" + Narrow(path) + "'", at);
            ASSERT_NE(at, std::string::npos) << "pass " << pass << ": " << Narrow(path);
        }
    }
}

TEST_F(SmartUpdateAnalyzerTest, AnalysisOfAManifestWithoutUsableEntriesIsAnArgumentError) {
    PackageManifest withoutList;
    PackageManifest withNullEntry = ManifestOf({{L"a.txt", "a"}});
    withNullEntry.Files->push_back(std::nullopt);
    PackageManifest withNamelessEntry = ManifestOf({});
    withNamelessEntry.Files->push_back(PackageFile{std::nullopt, HashOf("x"), FileLocation::PackageContent});
    std::vector<std::wstring> errors;
    for (const PackageManifest* manifest : {&withoutList, &withNullEntry, &withNamelessEntry}) {
        EXPECT_THROW((void)Install::SmartUpdateAnalyzer::AnalyzeUpdate(install_, *manifest), Base::ArgumentError);
        EXPECT_THROW((void)Install::SmartUpdateAnalyzer::VerifyInstallation(install_, *manifest, errors),
                     Base::ArgumentError);
    }
}

// --- Names that lead outside their folder ---

TEST_F(SmartUpdateAnalyzerTest, NamesLeadingOutsideTheirFolderAreNeitherReadNorWritten) {
    // "..\outside.txt" seen from the installation folder is the sandbox's own outside.txt.
    const std::wstring outside = sandbox_.File(L"outside.txt");
    Tests::WriteTextFile(outside, "not the package's");
    Write(install_, L"package-manifest.json", kOldManifest);
    Write(extraction_, L"inside.txt", "inside");
    Write(extraction_, L"package-manifest.json", kNewManifest);
    const std::vector<std::wstring> escapingNames{L"..\\outside.txt", L"sub\\..\\..\\outside.txt",
                                                  L"..\\install-twin\\file.txt", L".", L""};
    for (const std::wstring& name : escapingNames) {
        SCOPED_TRACE(Narrow(name));
        const PackageManifest manifest = ManifestOf({{L"inside.txt", "inside"}, {name, "new"}});
        const std::vector<FileUpdatePlan> plans{
            {L"inside.txt", std::nullopt, HashOf("inside"), false, FileUpdateAction::Create},
            {name, std::nullopt, HashOf("new"), false, FileUpdateAction::Create}};
        Reports::OperationIssues issues;

        EXPECT_THROW((void)Install::SmartUpdateAnalyzer::AnalyzeUpdate(install_, manifest), Base::SecurityError);
        std::vector<std::wstring> errors;
        EXPECT_FALSE(Install::SmartUpdateAnalyzer::VerifyInstallation(install_, manifest, errors));
        EXPECT_EQ(errors.back(), L"File outside the installation folder: " + name);
        EXPECT_FALSE(Install::SmartUpdateAnalyzer::BackupFilesForUpdate(install_, plans, sandbox_.File(L"other-backup"),
                                                                        &issues));
        EXPECT_FALSE(Install::SmartUpdateAnalyzer::InstallNewFiles(extraction_, install_, plans, &issues));
        EXPECT_FALSE(
            Install::SmartUpdateAnalyzer::RestoreFromBackup(backup_, install_, plans, HashOf(kOldManifest), &issues));

        EXPECT_EQ(IssueTypes(issues),
                  (std::vector<std::wstring>{L"package-update-backup-failed", L"package-update-install-failed",
                                             L"package-restore-from-backup-failed"}));
        EXPECT_THAT(Narrow(issues.Items()[1].Message.value_or(L"")),
                    StartsWith("Installation failed: SecurityException: The path '"));
        EXPECT_EQ(Tests::ReadBinaryFile(outside), "not the package's");
        EXPECT_FALSE(Win32::DirectoryExists(sandbox_.File(L"install-twin")));
        EXPECT_EQ(Snapshot(install_), (std::map<std::wstring, std::string>{{L"package-manifest.json", kOldManifest}}))
            << "the file copied before the refused entry was removed again by the restore";
    }
}

// --- The backup ---

TEST_F(SmartUpdateAnalyzerTest, BackupCopiesTheFilesAboutToChangeAndTheManifest) {
    LayOutTwoVersions();
    const auto before = Snapshot(install_);

    ASSERT_TRUE(Install::SmartUpdateAnalyzer::BackupFilesForUpdate(install_, FilesToUpdate(), backup_, &issues_));

    EXPECT_EQ(Snapshot(backup_),
              (std::map<std::wstring, std::string>{
                  {L"b.txt", "old b"}, {L"sub\\c.txt", "old c"}, {L"package-manifest.json", kOldManifest}}));
    EXPECT_EQ(Snapshot(install_), before);
    EXPECT_EQ(issues_.Count(), 0);
}

TEST_F(SmartUpdateAnalyzerTest, BackupThatCannotBeWrittenFailsAndLeavesTheInstallationAsItWas) {
    struct Fault {
        const char* label;
        std::function<void()> arrange;
        const char* message;
    };
    const std::vector<Fault> faults{
        {"a file where the backup needs a folder", [this] { Write(backup_, L"sub", "in the way"); },
         "Backup failed: IOException: '"},
        {"a backup copy that exists already", [this] { Write(backup_, L"sub\\c.txt", "earlier copy"); },
         "Backup failed: Win32ContextException: Failed to copy '"}};
    LayOutTwoVersions();
    const auto before = Snapshot(install_);
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.label);
        Tests::DeleteTree(backup_);
        Win32::CreateDirectories(backup_);
        fault.arrange();
        Reports::OperationIssues issues;

        EXPECT_FALSE(Install::SmartUpdateAnalyzer::BackupFilesForUpdate(install_, FilesToUpdate(), backup_, &issues));

        EXPECT_EQ(IssueTypes(issues), std::vector<std::wstring>{L"package-update-backup-failed"});
        EXPECT_THAT(OnlyMessage(issues), StartsWith(fault.message));
        EXPECT_THAT(Log(), HasSubstr("[ERROR] " + OnlyMessage(issues)));
        EXPECT_EQ(Read(backup_, L"b.txt"), "old b") << "copies made before the failure stay for the caller";
        EXPECT_EQ(Snapshot(install_), before);
    }
}

// One file named by several entries, under one spelling or several: looked at, backed up, copied and
// put back once, so neither its own lock test nor its first backup copy stands in the way of the rest.
TEST_F(SmartUpdateAnalyzerTest, OneFileNamedByManyEntriesIsHandledOnce) {
    Write(install_, L"sub\\twice.txt", "old");
    Write(install_, L"package-manifest.json", kOldManifest);
    Write(extraction_, L"sub\\twice.txt", "new");
    const PackageManifest manifest = ManifestOf({{L"sub\\twice.txt", "new"},
                                                 {L"sub\\twice.txt", "new"},
                                                 {L"sub/twice.txt", "new"},
                                                 {L"sub\\.\\twice.txt", "new"},
                                                 {L"sub\\\\twice.txt", "new"}});
    const auto analysis = Install::SmartUpdateAnalyzer::AnalyzeUpdate(install_, manifest);
    ASSERT_TRUE(analysis.CanProceed()) << Narrow(analysis.GetBlockedReason());
    const auto plans = analysis.FilesToUpdate();
    ASSERT_EQ(plans.size(), 5u) << "one plan per entry";

    ASSERT_TRUE(Install::SmartUpdateAnalyzer::BackupFilesForUpdate(install_, plans, backup_, &issues_));
    EXPECT_EQ(Snapshot(backup_), (std::map<std::wstring, std::string>{{L"sub\\twice.txt", "old"},
                                                                      {L"package-manifest.json", kOldManifest}}));
    ASSERT_TRUE(Install::SmartUpdateAnalyzer::InstallNewFiles(extraction_, install_, plans, &issues_));
    EXPECT_EQ(Read(install_, L"sub\\twice.txt"), "new");
    EXPECT_TRUE(
        Install::SmartUpdateAnalyzer::RestoreFromBackup(backup_, install_, plans, HashOf(kOldManifest), &issues_));

    EXPECT_EQ(Read(install_, L"sub\\twice.txt"), "old");
    EXPECT_THAT(Log(), HasSubstr("[INFO] Restored 1 file(s) from backup"));
    EXPECT_EQ(issues_.Count(), 0);
}

// --- Copying the new version ---

TEST_F(SmartUpdateAnalyzerTest, NewFilesAndTheManifestAreCopiedIntoPlace) {
    LayOutTwoVersions();

    ASSERT_TRUE(Install::SmartUpdateAnalyzer::InstallNewFiles(extraction_, install_, FilesToUpdate(), &issues_));
    ASSERT_TRUE(Install::SmartUpdateAnalyzer::CopyPackageManifest(extraction_, install_, &issues_));

    EXPECT_EQ(Snapshot(install_), (std::map<std::wstring, std::string>{{L"a.txt", "same"},
                                                                       {L"b.txt", "new b"},
                                                                       {L"sub\\c.txt", "new c"},
                                                                       {L"new\\d.txt", "new d"},
                                                                       {L"old.txt", "only in the old version"},
                                                                       {L"package-manifest.json", kNewManifest}}))
        << "the payload file is not copied, the manifest is copied byte for byte";
    EXPECT_EQ(issues_.Count(), 0);
}

TEST_F(SmartUpdateAnalyzerTest, FileLockedAfterTheAnalysisStopsTheCopyAsALockFailure) {
    LayOutTwoVersions();
    const auto plans = FilesToUpdate();
    const HeldFile startedMeanwhile(Win32::JoinPath(install_, L"sub\\c.txt"), L"read");

    EXPECT_FALSE(Install::SmartUpdateAnalyzer::InstallNewFiles(extraction_, install_, plans, &issues_));

    EXPECT_EQ(IssueTypes(issues_), std::vector<std::wstring>{L"package-update-install-failed"});
    EXPECT_THAT(OnlyMessage(issues_), StartsWith("File became locked during update: Win32ContextException: "));
    EXPECT_THAT(Log(), HasSubstr("[ERROR] File became locked during update: "));
    EXPECT_EQ(Read(install_, L"b.txt"), "new b") << "copied before the held file";
    EXPECT_EQ(Read(install_, L"sub\\c.txt"), "old c");
    EXPECT_FALSE(Exists(install_, L"new\\d.txt")) << "nothing after the held file";
}

TEST_F(SmartUpdateAnalyzerTest, OtherCopyFailuresAreInstallationFailures) {
    LayOutTwoVersions();
    const auto plans = FilesToUpdate();
    ASSERT_TRUE(::DeleteFileW(Win32::JoinPath(extraction_, L"sub\\c.txt").c_str()));

    EXPECT_FALSE(Install::SmartUpdateAnalyzer::InstallNewFiles(extraction_, install_, plans, &issues_));

    EXPECT_THAT(OnlyMessage(issues_), StartsWith("Installation failed: Win32ContextException: Failed to copy '"));
}

TEST_F(SmartUpdateAnalyzerTest, ManifestCopyFailuresAreRecorded) {
    LayOutTwoVersions();
    const std::wstring source = Win32::JoinPath(extraction_, L"package-manifest.json");
    {
        const HeldFile held(Win32::JoinPath(install_, L"package-manifest.json"), L"read");
        EXPECT_FALSE(Install::SmartUpdateAnalyzer::CopyPackageManifest(extraction_, install_, &issues_));
    }
    ASSERT_TRUE(::DeleteFileW(source.c_str()));
    EXPECT_FALSE(Install::SmartUpdateAnalyzer::CopyPackageManifest(extraction_, install_, &issues_));
    EXPECT_FALSE(Install::SmartUpdateAnalyzer::CopyPackageManifest(extraction_, install_, nullptr));

    ASSERT_EQ(IssueTypes(issues_),
              (std::vector<std::wstring>{L"package-copy-manifest-failed", L"package-copy-manifest-failed"}));
    EXPECT_THAT(Narrow(*issues_.Items()[0].Message), StartsWith("Failed to copy package manifest: "));
    EXPECT_EQ(Narrow(*issues_.Items()[1].Message), "Package manifest not found at '" + Narrow(source) + "'");
    EXPECT_THAT(Log(), HasSubstr("[WARNING] Package manifest not found at '" + Narrow(source) + "'"));
    EXPECT_EQ(Read(install_, L"package-manifest.json"), kOldManifest);
}

// --- Verification ---

TEST_F(SmartUpdateAnalyzerTest, VerificationExaminesEveryEntryAndNamesEachFault) {
    Write(install_, L"good.txt", "good");
    Write(install_, L"wrong.txt", "not what the manifest says");
    Write(install_, L"held.txt", "held");
    const HeldFile held(Win32::JoinPath(install_, L"held.txt"), L"none");
    const PackageManifest manifest = ManifestOf({{L"missing-one.txt", "1"},
                                                 {L"good.txt", "good"},
                                                 {L"wrong.txt", "right"},
                                                 {L"absent.hkcu.reg", "payload", FileLocation::Registry},
                                                 {L"held.txt", "held"},
                                                 {L"sub\\missing-two.txt", "2"}});
    std::vector<std::wstring> errors{L"left from before"};

    EXPECT_FALSE(Install::SmartUpdateAnalyzer::VerifyInstallation(install_, manifest, errors));

    EXPECT_EQ(errors,
              (std::vector<std::wstring>{L"Missing file: missing-one.txt",
                                         L"Hash mismatch: wrong.txt (expected: " + HashOf("right") + L", actual: " +
                                             HashOf("not what the manifest says") + L")",
                                         L"Hash mismatch: held.txt (expected: " + HashOf("held") + L", actual: null)",
                                         L"Missing file: sub\\missing-two.txt"}));
}

TEST_F(SmartUpdateAnalyzerTest, VerificationOfAMatchingFolderGivesNoErrors) {
    Write(install_, L"a.txt", "a");
    Write(install_, L"sub\\b.txt", "b");
    PackageManifest manifest = ManifestOf({{L"a.txt", "a"}, {L"sub\\b.txt", "b"}});
    (*manifest.Files)[0]->Hash = Base::Text::ToLowerInvariant(*(*manifest.Files)[0]->Hash);
    std::vector<std::wstring> errors{L"left from before"};

    EXPECT_TRUE(Install::SmartUpdateAnalyzer::VerifyInstallation(install_, manifest, errors));

    EXPECT_TRUE(errors.empty());
}

// --- Rollback ---

TEST_F(SmartUpdateAnalyzerTest, RestorePutsBackEveryOldFileRemovesCreatedOnesAndTheNewManifest) {
    LayOutTwoVersions();
    const auto before = Snapshot(install_);
    const auto plans = FilesToUpdate();
    ASSERT_NO_FATAL_FAILURE(BackUpAndCopyTheNewVersion(plans));

    EXPECT_TRUE(
        Install::SmartUpdateAnalyzer::RestoreFromBackup(backup_, install_, plans, HashOf(kOldManifest), &issues_));

    EXPECT_EQ(Snapshot(install_), before);
    EXPECT_TRUE(Win32::DirectoryExists(Win32::JoinPath(install_, L"new"))) << "the created folder stays";
    EXPECT_EQ(issues_.Count(), 0);
    EXPECT_THAT(Log(), HasSubstr("[INFO] Restored 3 file(s) from backup"));
}

TEST_F(SmartUpdateAnalyzerTest, FileTheCopyNeverReachedCountsAsRestoredWithoutACopy) {
    LayOutTwoVersions();
    const auto plans = FilesToUpdate();
    ASSERT_TRUE(Install::SmartUpdateAnalyzer::BackupFilesForUpdate(install_, plans, backup_, &issues_));
    Write(install_, L"b.txt", "new b");  // the copy stopped after b.txt

    EXPECT_TRUE(
        Install::SmartUpdateAnalyzer::RestoreFromBackup(backup_, install_, plans, HashOf(kOldManifest), &issues_));

    EXPECT_EQ(Read(install_, L"b.txt"), "old b");
    EXPECT_EQ(Read(install_, L"sub\\c.txt"), "old c");
    EXPECT_TRUE(Exists(backup_, L"b.txt")) << "copied back: the backup stays whole until it is deleted";
    EXPECT_TRUE(Exists(backup_, L"sub\\c.txt"));
    EXPECT_TRUE(Exists(backup_, L"package-manifest.json")) << "the manifest was never replaced";
    EXPECT_THAT(Log(), HasSubstr("[INFO] Restored 2 file(s) from backup"));
}

TEST_F(SmartUpdateAnalyzerTest, FileThatCannotBePutBackDoesNotStopTheOthersAndKeepsItsBackup) {
    LayOutTwoVersions();
    const auto before = Snapshot(install_);
    const auto plans = FilesToUpdate();
    ASSERT_NO_FATAL_FAILURE(BackUpAndCopyTheNewVersion(plans));
    {
        const HeldFile held(Win32::JoinPath(install_, L"b.txt"), L"none");

        EXPECT_FALSE(
            Install::SmartUpdateAnalyzer::RestoreFromBackup(backup_, install_, plans, HashOf(kOldManifest), &issues_));

        EXPECT_EQ(IssueTypes(issues_), std::vector<std::wstring>{L"package-restore-from-backup-failed"});
        EXPECT_THAT(OnlyMessage(issues_), StartsWith("Failed to restore 'b.txt': Win32ContextException: "));
        EXPECT_THAT(Log(), HasSubstr("[ERROR] Backup restoration partially failed: 2 restored, 1 failed"));
        EXPECT_EQ(Read(backup_, L"b.txt"), "old b") << "the only copy of the old file is kept";
        EXPECT_EQ(Read(install_, L"sub\\c.txt"), "old c");
        EXPECT_FALSE(Exists(install_, L"new\\d.txt"));
        EXPECT_EQ(Read(install_, L"package-manifest.json"), kOldManifest);
    }

    EXPECT_TRUE(
        Install::SmartUpdateAnalyzer::RestoreFromBackup(backup_, install_, plans, HashOf(kOldManifest), &issues_))
        << "once the file is free, a second restore completes";
    EXPECT_EQ(Snapshot(install_), before);
}

// The backup lies where others can write: a copy changed or removed there, the manifest's included,
// is not the old content, so it is not put back and the restore fails, keeping the backup; a file put in
// under a created file's name is nobody's old content and is never taken.
TEST_F(SmartUpdateAnalyzerTest, BackupCopiesChangedOrRemovedAfterTheBackupAreNotPutBack) {
    LayOutTwoVersions();
    const auto plans = FilesToUpdate();
    ASSERT_NO_FATAL_FAILURE(BackUpAndCopyTheNewVersion(plans));
    Write(backup_, L"b.txt", "foreign b");
    ASSERT_TRUE(::DeleteFileW(Win32::JoinPath(backup_, L"sub\\c.txt").c_str()));
    Write(backup_, L"package-manifest.json", "{\"packageId\":\"someone else's\"}");
    Write(backup_, L"new\\d.txt", "foreign d");

    EXPECT_FALSE(
        Install::SmartUpdateAnalyzer::RestoreFromBackup(backup_, install_, plans, HashOf(kOldManifest), &issues_));

    ASSERT_EQ(IssueTypes(issues_), std::vector<std::wstring>(3, L"package-restore-from-backup-failed"));
    EXPECT_THAT(Narrow(*issues_.Items()[0].Message),
                StartsWith("Failed to restore 'b.txt': IOException: The backup copy '" +
                           Narrow(Win32::JoinPath(backup_, L"b.txt")) + "' does not hold the old content (expected: " +
                           Narrow(HashOf("old b")) + ", found: " + Narrow(HashOf("foreign b")) + ")"));
    EXPECT_EQ(Narrow(*issues_.Items()[1].Message), "Failed to restore 'sub\\c.txt': IOException: The backup copy '" +
                                                       Narrow(Win32::JoinPath(backup_, L"sub\\c.txt")) +
                                                       "' is missing.");
    EXPECT_THAT(Narrow(*issues_.Items()[2].Message), StartsWith("Failed to restore 'package-manifest.json': "));
    EXPECT_THAT(Log(), HasSubstr("[ERROR] Backup restoration partially failed: 1 restored, 3 failed"));
    EXPECT_EQ(Snapshot(install_), (std::map<std::wstring, std::string>{{L"a.txt", "same"},
                                                                       {L"b.txt", "new b"},
                                                                       {L"sub\\c.txt", "new c"},
                                                                       {L"old.txt", "only in the old version"},
                                                                       {L"package-manifest.json", kNewManifest}}))
        << "nothing foreign reached the installation; the created file went";
}

TEST_F(SmartUpdateAnalyzerTest, CreatedFileOrManifestThatCannotBeRestoredIsCounted) {
    LayOutTwoVersions();
    const auto plans = FilesToUpdate();
    ASSERT_NO_FATAL_FAILURE(BackUpAndCopyTheNewVersion(plans));
    const HeldFile created(Win32::JoinPath(install_, L"new\\d.txt"), L"read");
    const HeldFile manifest(Win32::JoinPath(install_, L"package-manifest.json"), L"none");

    EXPECT_FALSE(
        Install::SmartUpdateAnalyzer::RestoreFromBackup(backup_, install_, plans, HashOf(kOldManifest), &issues_));

    ASSERT_EQ(issues_.Count(), 2);
    EXPECT_THAT(Narrow(*issues_.Items()[0].Message),
                StartsWith("Failed to remove newly created file 'new\\d.txt' during rollback: "));
    EXPECT_THAT(Narrow(*issues_.Items()[1].Message), StartsWith("Failed to restore 'package-manifest.json': "));
    EXPECT_THAT(Log(), HasSubstr("[ERROR] Backup restoration partially failed: 2 restored, 2 failed"));
    EXPECT_EQ(Read(install_, L"b.txt"), "old b");
    EXPECT_EQ(Read(backup_, L"package-manifest.json"), kOldManifest);
}

// --- The whole sequence, as the update path runs it ---

TEST_F(SmartUpdateAnalyzerTest, UpdateWhoseVerificationFailsEndsWithTheOldVersionAndNoBackup) {
    LayOutTwoVersions();
    Write(extraction_, L"sub\\c.txt", "damaged after the download check");
    const auto before = Snapshot(install_);
    const auto analysis = Install::SmartUpdateAnalyzer::AnalyzeUpdate(install_, newManifest_);
    ASSERT_TRUE(analysis.CanProceed());
    const auto plans = analysis.FilesToUpdate();
    ASSERT_NO_FATAL_FAILURE(BackUpAndCopyTheNewVersion(plans));
    std::vector<std::wstring> errors;
    ASSERT_FALSE(Install::SmartUpdateAnalyzer::VerifyInstallation(install_, newManifest_, errors));
    EXPECT_EQ(errors.size(), 1u);

    ASSERT_TRUE(
        Install::SmartUpdateAnalyzer::RestoreFromBackup(backup_, install_, plans, HashOf(kOldManifest), &issues_));
    Install::SmartUpdateAnalyzer::CleanupBackupDirectory(backup_);

    EXPECT_EQ(Snapshot(install_), before) << "changed files back, created file gone, old manifest back";
    EXPECT_FALSE(Win32::DirectoryExists(backup_));
    EXPECT_EQ(issues_.Count(), 0);
}

// --- Backup clean-up ---

TEST_F(SmartUpdateAnalyzerTest, BackupCleanupDeletesTheFolderAndOnlyWarnsWhenItCannot) {
    Install::SmartUpdateAnalyzer::CleanupBackupDirectory(std::nullopt);
    Install::SmartUpdateAnalyzer::CleanupBackupDirectory(L"");
    Install::SmartUpdateAnalyzer::CleanupBackupDirectory(backup_);
    Write(backup_, L"sub\\kept.txt", "held");
    Write(backup_, L"other.txt", "other");
    {
        const HeldFile held(Win32::JoinPath(backup_, L"sub\\kept.txt"), L"read");
        Install::SmartUpdateAnalyzer::CleanupBackupDirectory(backup_);
        EXPECT_THAT(Log(), HasSubstr("[WARNING] Failed to clean up backup directory '" + Narrow(backup_) +
                                     "': The process cannot access the file '"));
        EXPECT_TRUE(Exists(backup_, L"sub\\kept.txt"));
    }

    Install::SmartUpdateAnalyzer::CleanupBackupDirectory(backup_);

    EXPECT_FALSE(Win32::DirectoryExists(backup_));
    EXPECT_TRUE(Win32::DirectoryExists(sandbox_.Path())) << "only the backup folder goes";
}

}  // namespace
}  // namespace Fenwix::Launcher::Install
