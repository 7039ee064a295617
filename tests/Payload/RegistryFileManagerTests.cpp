#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/Text.h"
#include "Launcher/Folders/PackageFolders.h"
#include "Launcher/Payload/RegistryFileManager.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/KernelTransaction.h"
#include "Launcher/Win32/Registry.h"
#include "Payload/PayloadTestSupport.h"
#include "Registry/RegistryTestSupport.h"
#include "Support/LauncherServiceTest.h"
#include "Support/Seams.h"

namespace Fenwix::Launcher::Payload {
namespace {

namespace Manager = RegistryFileManager;
using Models::FileLocation;
using Models::InstallationType;
using Models::PackageFile;
using Models::PackageManifest;
using Models::Registry::RegistryHiveType;
using Tests::Narrow;
using Tests::Widen;
namespace WinRegistry = Win32::Registry;

const std::wstring kPackageId = L"Pay.Load";
const std::wstring kVendor = L"Software\\FenwixPayloadVendor";
const std::wstring kApp = kVendor + L"\\App";

std::string Payload(const std::string& body) { return "Windows Registry Editor Version 5.00\r\n\r\n" + body; }

const std::string kVersion1 = Payload(
    "[HKEY_CURRENT_USER\\Software\\FenwixPayloadVendor\\App\\Settings]\r\n"
    "\"InstallDir\"=\"%INSTALLDIRECTORY%\"\r\n"
    "\"Program\"=\"%INSTALLDIRECTORY%\\\\bin\\\\app.exe\"\r\n"
    "\"Level\"=dword:00000001\r\n"
    "\"Only1\"=\"one\"\r\n\r\n"
    "[HKEY_CURRENT_USER\\Software\\FenwixPayloadVendor\\App\\Old\\Sub]\r\n"
    "\"Gone\"=\"in 1.0 only\"\r\n\r\n"
    "[HKEY_CURRENT_USER\\Software\\FenwixPayloadVendor\\App\\Empty]\r\n");

const std::string kVersion2 = Payload(
    "[HKEY_CURRENT_USER\\Software\\FenwixPayloadVendor\\App\\Settings]\r\n"
    "\"InstallDir\"=\"%INSTALLDIRECTORY%\"\r\n"
    "\"Level\"=dword:00000002\r\n"
    "\"New\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
    "\"Removed\"=-\r\n\r\n"
    "[-HKEY_CURRENT_USER\\Software\\FenwixPayloadVendor\\App\\Settings]\r\n\r\n"
    "[HKEY_CURRENT_USER\\Software\\FenwixPayloadVendor\\App\\Empty]\r\n");

// The line after the header of every record this launcher writes.
constexpr std::string_view kRecordMarker = "; Undo record of the Fenwix Launcher, format 2";

const std::string kMachine =
    Payload("[HKEY_LOCAL_MACHINE\\SOFTWARE\\FenwixPayloadVendor\\App]\r\n\"Machine\"=\"yes\"\r\n");

struct StagedFile {
    std::wstring name;
    std::string text;
};

std::vector<std::string> Sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string Utf16Bytes(const std::wstring& text) {
    std::string bytes;
    for (const wchar_t c : text + L'\0') {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

std::vector<std::string> Tree(HKEY root = HKEY_CURRENT_USER, const std::wstring& path = kVendor) {
    return Tests::Payload::RegistryTree(root, path);
}

class PayloadManager : public Tests::LauncherServiceTest {
protected:
    void SetUp() override {
        LauncherServiceTest::SetUp();
        RemoveTestKeys();
        installDirectory_ = folder_.File(L"Install\\Pay.Load");
    }
    void TearDown() override {
        RemoveTestKeys();
        LauncherServiceTest::TearDown();
    }
    static void RemoveTestKeys() {
        for (const HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
            WinRegistry::DeleteTree(root, kVendor);
            WinRegistry::DeleteTree(root, L"FenwixPayloadTopKey");
            WinRegistry::DeleteTree(root, L"Software\\Classes\\FenwixPayloadTest");
        }
    }

    // Writes the files into a staging folder of the version and gives the manifest that lists them.
    PackageManifest Stage(const std::wstring& version, const std::vector<StagedFile>& files) {
        PackageManifest manifest;
        manifest.PackageId = kPackageId;
        manifest.Version = version;
        manifest.Files.emplace();
        manifest.Files->push_back(PackageFile{L"bin\\app.exe", L"00", FileLocation::PackageContent});
        for (const auto& file : files) {
            Tests::WriteTextFile(Win32::JoinPath(StagingFolder(version), file.name), file.text);
            manifest.Files->push_back(PackageFile{file.name, L"00", FileLocation::Registry});
        }
        return manifest;
    }
    std::wstring StagingFolder(const std::wstring& version) const { return folder_.File(L"Stage-" + version); }

    bool Apply(const PackageManifest& manifest, InstallationType type = InstallationType::PerUser) {
        return Manager::ApplyRegistryFiles(manifest, StagingFolder(*manifest.Version), installDirectory_, type,
                                           &issues_);
    }

    static std::wstring Records(const std::wstring& version, InstallationType type = InstallationType::PerUser) {
        return Folders::PackageFolders::PayloadRecordDirectory(kPackageId, version, type);
    }
    static std::vector<std::wstring> RecordNames(const std::wstring& version) {
        std::vector<std::wstring> names;
        if (Win32::DirectoryExists(Records(version))) {
            for (const auto& entry : Win32::ListDirectory(Records(version))) {
                names.push_back(entry.name);
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::vector<std::string> IssueTypes() const {
        std::vector<std::string> types;
        for (const auto& issue : issues_.Items()) {
            types.push_back(Narrow(issue.Type.value_or(L"")));
        }
        return types;
    }

    Tests::TemporaryDirectory folder_;
    std::wstring installDirectory_;
    Reports::OperationIssues issues_;
};

// --- Selection and validation ---

TEST(PayloadSelection, TakesTheRegistryFilesOfTheInstallationTypesHiveInManifestOrder) {
    PackageManifest manifest;
    manifest.Files = std::vector<std::optional<PackageFile>>{
        PackageFile{L"b.HKCU.reg", L"0", FileLocation::Registry},
        std::nullopt,
        PackageFile{L"a.hklm.reg", L"0", FileLocation::Registry},
        PackageFile{L"content.hkcu.reg", L"0", FileLocation::PackageContent},
        PackageFile{L"sub\\a.hkcu.reg", L"0", FileLocation::Registry},
        PackageFile{L"x.reg", L"0", FileLocation::Registry},
    };
    const auto names = [&](InstallationType type) {
        std::vector<std::wstring> result;
        for (const auto& file : Manager::GetApplicableRegistryFiles(manifest, type)) {
            result.push_back(*file.Name);
        }
        return result;
    };
    EXPECT_EQ(names(InstallationType::PerUser), (std::vector<std::wstring>{L"b.HKCU.reg", L"sub\\a.hkcu.reg"}));
    EXPECT_EQ(names(InstallationType::MachineWide), names(InstallationType::PerUser));
    EXPECT_EQ(names(InstallationType::Virtualized), std::vector<std::wstring>{L"a.hklm.reg"});
    EXPECT_TRUE(Manager::GetApplicableRegistryFiles(PackageManifest{}, InstallationType::PerUser).empty());
}

TEST_F(PayloadManager, ValidationNamesTheFirstFileThatFailsAndPassesOtherErrorsOn) {
    const std::string good = Payload("[HKEY_CURRENT_USER\\Software\\A]\r\n\"p\"=\"%INSTALLDIRECTORY%\\\\x\"\r\n");
    const std::string wrongHive = Payload("[HKEY_LOCAL_MACHINE\\Software\\A]\r\n");
    const std::string traversal =
        Payload("[HKEY_CURRENT_USER\\Software\\A]\r\n\"p\"=\"%INSTALLDIRECTORY%\\\\..\\\\x\"\r\n");
    const std::string badHeader = "REGEDIT4\r\n";
    const std::string badNumber = Payload("[HKEY_CURRENT_USER\\Software\\A]\r\n\"n\"=dword:zz\r\n");
    const std::string machineVariable =
        Payload("[HKEY_CURRENT_USER\\Software\\FenwixPayloadVendor]\r\n\"p\"=\"%PROGRAMFILES%\\\\x\"\r\n");
    const std::string commentAfterValue =
        Payload("[HKEY_CURRENT_USER\\Software\\FenwixPayloadVendor]\r\n\"v\"=dword:00000001 ; one\r\n");
    const std::string overlong = Payload("[HKEY_CURRENT_USER\\Software\\FenwixPayloadVendor]\r\n\"v\"=\"" +
                                         std::string(4 * 1024 * 1024, 'x') + "\"\r\n");
    const std::wstring extraction = folder_.File(L"Extract");
    struct Case {
        const char* name;
        std::vector<StagedFile> files;
        std::optional<std::wstring> error;
    };
    const std::vector<Case> cases = {
        {"valid", {{L"a.hkcu.reg", good}, {L"sub\\b.hkcu.reg", good}}, std::nullopt},
        {"wrong hive",
         {{L"a.hkcu.reg", good}, {L"w.hkcu.reg", wrongHive}},
         L"Registry file 'w.hkcu.reg' contains entries for wrong hive"},
        {"traversal", {{L"t.hkcu.reg", traversal}}, L"Registry file 't.hkcu.reg' contains path traversal attempt"},
        {"reader rejection, first failing file decides",
         {{L"h.hkcu.reg", badHeader}, {L"w.hkcu.reg", wrongHive}},
         L"Registry file 'h.hkcu.reg' parsing failed: Invalid .reg file header in '" + extraction +
             L"\\h.hkcu.reg'. Expected: 'Windows Registry Editor Version 5.00'"},
        {"machine file in a machine hive", {{L"m.hklm.reg", kMachine}}, std::nullopt},
        {"machine variable in a user file",
         {{L"v.hkcu.reg", machineVariable}},
         L"Registry file 'v.hkcu.reg' parsing failed: %PROGRAMFILES% variable is only allowed in .hklm.reg files, "
         L"but found in '" +
             extraction + L"\\v.hkcu.reg'"},
        {"a comment after a value",
         {{L"c.hkcu.reg", commentAfterValue}},
         L"Registry file 'c.hkcu.reg' parsing failed: Line 4 of '" + extraction +
             L"\\c.hkcu.reg' holds a comment after a value, which is not read: 'dword:00000001 ; one'"},
        {"a line over the bound, refused already by the hive check's read",
         {{L"l.hkcu.reg", overlong}},
         L"Registry file 'l.hkcu.reg' parsing failed: Line 4 of '" + extraction +
             L"\\l.hkcu.reg' is longer than 4194304 characters"},
    };
    for (const auto& c : cases) {
        Tests::DeleteTree(extraction);
        std::vector<PackageFile> files;
        for (const auto& file : c.files) {
            Tests::WriteTextFile(Win32::JoinPath(extraction, file.name), file.text);
            files.push_back({file.name, L"0", FileLocation::Registry});
        }
        const auto result = Manager::ValidateRegistryFiles(files, extraction, installDirectory_);
        EXPECT_EQ(result.IsValid, !c.error.has_value()) << c.name;
        EXPECT_EQ(Narrow(result.ErrorMessage.value_or(L"")), Narrow(c.error.value_or(L""))) << c.name;
    }
    EXPECT_TRUE(Tree().empty()) << "validation writes nothing";
    EXPECT_FALSE(Win32::DirectoryExists(Folders::PackageFolders::PayloadRecordRoot(InstallationType::PerUser)));
    EXPECT_EQ(LogLinesWith("[ERROR] Hive restriction violation in '" + Narrow(extraction) +
                           "\\w.hkcu.reg': found disallowed HKLM entry")
                  .size(),
              1u);

    Tests::WriteTextFile(Win32::JoinPath(extraction, L"n.hkcu.reg"), badNumber);
    const std::vector<PackageFile> number = {{L"n.hkcu.reg", L"0", FileLocation::Registry}};
    EXPECT_THROW((void)Manager::ValidateRegistryFiles(number, extraction, installDirectory_), Base::FormatError);
    const std::vector<PackageFile> missing = {{L"missing.hkcu.reg", L"0", FileLocation::Registry}};
    EXPECT_THROW((void)Manager::ValidateRegistryFiles(missing, extraction, installDirectory_), Base::IoError);
    EXPECT_THROW((void)Manager::ValidateRegistryFiles(number, std::nullopt, installDirectory_), Base::ArgumentError);
    const std::vector<PackageFile> outside = {{L"..\\n.hkcu.reg", L"0", FileLocation::Registry}};
    EXPECT_THROW((void)Manager::ValidateRegistryFiles(outside, extraction + L"\\sub", installDirectory_),
                 Base::SecurityError);
}

// --- Apply, update, reinstall ---

TEST_F(PayloadManager, NothingToApplyCreatesNoTransactionNoFolderAndNoLogLine) {
    int transactions = 0;
    Tests::Seams::KernelTransactionHooks hooks;
    hooks.create = [&](Win32::UniqueHandle&) {
        ++transactions;
        return DWORD{ERROR_CALL_NOT_IMPLEMENTED};
    };
    Tests::Seams::KernelTransaction kernel(std::move(hooks));
    const auto manifest = Stage(L"1.0", {{L"only-machine.hklm.reg", kMachine}});
    EXPECT_TRUE(Apply(manifest));
    kernel.Restore();
    EXPECT_EQ(transactions, 0);
    EXPECT_FALSE(Win32::DirectoryExists(Folders::PackageFolders::PayloadRecordRoot(InstallationType::PerUser) + L"\\" +
                                        kPackageId));
    EXPECT_TRUE(Tree(HKEY_LOCAL_MACHINE, L"SOFTWARE\\FenwixPayloadVendor").empty());
    EXPECT_TRUE(LogLinesWith("registry").empty());
    EXPECT_EQ(issues_.Count(), 0);
}

TEST_F(PayloadManager, AnInstallationAppliesItsSettingsAndKeepsARecordWithTheInstallDirectory) {
    const auto manifest = Stage(L"1.0", {{L"config\\settings.hkcu.reg", kVersion1}, {L"m.hklm.reg", kMachine}});
    ASSERT_TRUE(Apply(manifest));

    EXPECT_EQ(Tests::ReadRegistryString(HKEY_CURRENT_USER, kApp + L"\\Settings", L"InstallDir"), installDirectory_);
    EXPECT_EQ(Tests::ReadRegistryString(HKEY_CURRENT_USER, kApp + L"\\Settings", L"Program"),
              installDirectory_ + L"\\bin\\app.exe");
    EXPECT_EQ(Tests::ReadRegistryDword(HKEY_CURRENT_USER, kApp + L"\\Settings", L"Level"), 1u);
    EXPECT_TRUE(Tests::RegistryKeyExists(HKEY_CURRENT_USER, kApp + L"\\Empty"));
    EXPECT_TRUE(Tree(HKEY_LOCAL_MACHINE, L"SOFTWARE\\FenwixPayloadVendor").empty()) << "the machine file is not ours";
    EXPECT_EQ(RecordNames(L"1.0"), std::vector<std::wstring>{L"settings.hkcu.reg.applied"});

    std::wstring doubled = installDirectory_;
    for (std::size_t at = doubled.find(L'\\'); at != std::wstring::npos; at = doubled.find(L'\\', at + 2)) {
        doubled.insert(at, 1, L'\\');
    }
    std::string expectedRecord = kVersion1;
    expectedRecord.insert(kVersion1.find("\r\n") + 2, std::string(kRecordMarker) + "\r\n");
    for (std::size_t at; (at = expectedRecord.find("%INSTALLDIRECTORY%")) != std::string::npos;) {
        expectedRecord.replace(at, 18, Narrow(doubled));
    }
    EXPECT_EQ(Tests::ReadBinaryFile(Records(L"1.0") + L"\\settings.hkcu.reg.applied"), expectedRecord);
    EXPECT_EQ(LogLinesWith("[INFO] Applied registry settings for 'config\\settings.hkcu.reg' (3 key(s), 5 value(s) "
                           "applied)")
                  .size(),
              1u);
    EXPECT_EQ(issues_.Count(), 0);
}

TEST_F(PayloadManager, AnUpdateUndoesTheOtherVersionInTheSameTransactionAndRemovesTheKeysLeftEmpty) {
    ASSERT_TRUE(Apply(Stage(L"1.0", {{L"config\\settings.hkcu.reg", kVersion1}})));
    const std::wstring record1 = Records(L"1.0") + L"\\settings.hkcu.reg.applied";

    ASSERT_TRUE(Apply(Stage(L"2.0", {{L"config\\settings.hkcu.reg", kVersion2}})));

    const std::string settings = Narrow(kApp + L"\\Settings");
    EXPECT_EQ(Tree(), Sorted({
                          Narrow(kVendor) + ":",
                          Narrow(kApp) + ":",
                          settings + ":",
                          settings + ": InstallDir=1:" + Utf16Bytes(installDirectory_),
                          settings + ": Level=4:" + std::string("\x02\0\0\0", 4),
                          settings + ": New=7:" + std::string("a\0\0\0b\0\0\0\0\0", 10),
                      }))
        << "1.0's values are gone, 2.0's are set, Old\\Sub and the empty Empty key are cleaned up";
    EXPECT_FALSE(Win32::DirectoryExists(Win32::GetDirectoryName(Records(L"1.0"))));
    EXPECT_EQ(RecordNames(L"2.0"), std::vector<std::wstring>{L"settings.hkcu.reg.applied"});
    EXPECT_EQ(LogLinesWith("[INFO] Uninstalled registry settings for '" + Narrow(record1) +
                           "', 3 key(s) affected, 5 value(s) deleted")
                  .size(),
              1u);
    for (const auto* key : {"\\Old\\Sub'", "\\Old'", "\\Empty'"}) {
        EXPECT_EQ(LogLinesWith("[DEBUG] Cleaned up empty key '" + Narrow(kApp) + key).size(), 1u) << key;
    }
    EXPECT_EQ(issues_.Count(), 0);
}

TEST_F(PayloadManager, ReinstallingAVersionRewritesItsRecordsWithoutUndoingThemFirst) {
    ASSERT_TRUE(Apply(Stage(L"1.0", {{L"config\\settings.hkcu.reg", kVersion1}})));
    const std::string changed = Payload(
        "[HKEY_CURRENT_USER\\Software\\FenwixPayloadVendor\\App\\Settings]\r\n"
        "\"Level\"=dword:00000005\r\n");

    ASSERT_TRUE(Apply(Stage(L"1.0", {{L"config\\settings.hkcu.reg", changed}})));

    EXPECT_EQ(Tests::ReadRegistryDword(HKEY_CURRENT_USER, kApp + L"\\Settings", L"Level"), 5u);
    EXPECT_EQ(Tests::ReadRegistryString(HKEY_CURRENT_USER, kApp + L"\\Settings", L"Only1"), L"one")
        << "the version's own records are not undone";
    EXPECT_EQ(Tests::ReadBinaryFile(Records(L"1.0") + L"\\settings.hkcu.reg.applied"),
              "Windows Registry Editor Version 5.00\r\n" + std::string(kRecordMarker) + changed.substr(36));
    EXPECT_TRUE(LogLinesWith("Uninstalled registry settings").empty());
}

TEST_F(PayloadManager, VersionFoldersAreMatchedIgnoringCaseAndOnlyOtherVersionsAreUndone) {
    ASSERT_TRUE(Apply(Stage(L"2.0-Beta", {{L"settings.hkcu.reg", kVersion1}})));
    ASSERT_TRUE(
        Apply(Stage(L"2.0-beta", {{L"other.hkcu.reg", Payload("[HKEY_CURRENT_USER\\Software\\"
                                                              "FenwixPayloadVendor\\Other]\r\n\"o\"=\"1\"\r\n")}})));
    EXPECT_EQ(Tests::ReadRegistryString(HKEY_CURRENT_USER, kApp + L"\\Settings", L"Only1"), L"one");
    EXPECT_TRUE(LogLinesWith("Uninstalled registry settings").empty());
}

// The second of two files cannot be written: nothing of the transaction may stay, the record of the
// first file goes with the new version's folder, and 1.0 keeps its settings and records.
TEST_F(PayloadManager, AFileThatCannotBeAppliedLeavesNothingOfEitherFileAndNoNewRecords) {
    ASSERT_TRUE(Apply(Stage(L"1.0", {{L"config\\settings.hkcu.reg", kVersion1}})));
    const auto before = Tree();
    const std::string tooLong =
        Payload("[HKEY_CURRENT_USER\\Software\\FenwixPayloadVendor\\" + std::string(300, 'k') + "]\r\n\"v\"=\"x\"\r\n");
    const std::string locked = Payload("[HKEY_CURRENT_USER\\Software\\FenwixPayloadVendor\\Locked]\r\n\"v\"=\"x\"\r\n");
    const std::string first = Payload("[HKEY_CURRENT_USER\\Software\\FenwixPayloadVendor\\First]\r\n\"f\"=\"1\"\r\n");
    const std::string longName = Payload("[HKEY_CURRENT_USER\\Software\\FenwixPayloadVendor\\Second]\r\n\"" +
                                         std::string(16384, 'n') + "\"=\"x\"\r\n");
    struct Case {
        const char* name;
        std::string second;
        std::wstring error;
    };
    for (const auto& [name, second, error] :
         {Case{"a key the registry cannot hold", tooLong, L"InvalidOperationException: Line 3 of '"},
          Case{"a key without rights", locked, L"Win32ContextException: "},
          Case{"a value name the registry cannot hold", longName, L"InvalidOperationException: Line 4 of '"}}) {
        const Tests::InaccessibleRegistryKey lockedKey(HKEY_CURRENT_USER, kVendor + L"\\Locked");
        issues_ = {};
        EXPECT_FALSE(Apply(Stage(L"2.0", {{L"a.hkcu.reg", first}, {L"b.hkcu.reg", second}}))) << name;

        ASSERT_EQ(IssueTypes(), std::vector<std::string>{"registry-application-failed"}) << name;
        const std::wstring message = issues_.Items()[0].Message.value_or(L"");
        EXPECT_TRUE(message.starts_with(L"Failed to apply registry files: " + error)) << Narrow(message);
        EXPECT_EQ(LogLinesWith("[ERROR] " + Narrow(message)).size(), 1u) << name;
        auto after = Tree();
        std::erase(after, Narrow(kVendor) + "\\Locked: locked");
        EXPECT_EQ(after, before) << name;
        EXPECT_FALSE(Win32::DirectoryExists(Records(L"2.0"))) << name;
        EXPECT_EQ(RecordNames(L"1.0"), std::vector<std::wstring>{L"settings.hkcu.reg.applied"}) << name;
    }
}

TEST_F(PayloadManager, AFailedReinstallKeepsTheRecordsOfTheEarlierApplyOfThatVersion) {
    ASSERT_TRUE(Apply(Stage(L"1.0", {{L"config\\settings.hkcu.reg", kVersion1}})));
    const std::string record = Tests::ReadBinaryFile(Records(L"1.0") + L"\\settings.hkcu.reg.applied");
    const Tests::InaccessibleRegistryKey locked(HKEY_CURRENT_USER, kVendor + L"\\Locked");

    EXPECT_FALSE(
        Apply(Stage(L"1.0", {{L"config\\settings.hkcu.reg", kVersion2},
                             {L"locked.hkcu.reg", Payload("[HKEY_CURRENT_USER\\Software\\"
                                                          "FenwixPayloadVendor\\Locked]\r\n\"v\"=\"x\"\r\n")}})));

    EXPECT_EQ(RecordNames(L"1.0"), std::vector<std::wstring>{L"settings.hkcu.reg.applied"});
    EXPECT_EQ(Tests::ReadBinaryFile(Records(L"1.0") + L"\\settings.hkcu.reg.applied"), record)
        << "the settings of the earlier apply are still in the registry, so their record stays";
    Manager::RevertRegistryFiles(kPackageId, L"1.0", InstallationType::PerUser, &issues_);
    EXPECT_EQ(Tree(), Sorted({Narrow(kVendor) + ":", Narrow(kVendor) + "\\Locked: locked"}));
}

// --- Revert ---

TEST_F(PayloadManager, RemovalRevertsEverythingAndLeavesNoneOfItsKeys) {
    ASSERT_TRUE(Apply(Stage(L"1.0", {{L"config\\settings.hkcu.reg", kVersion1}})));

    Manager::RevertRegistryFiles(kPackageId, L"1.0", InstallationType::PerUser, &issues_);

    EXPECT_TRUE(Tree().empty()) << "every key up to the protected SOFTWARE key is gone";
    EXPECT_TRUE(Tests::RegistryKeyExists(HKEY_CURRENT_USER, L"Software"));
    EXPECT_FALSE(Win32::DirectoryExists(Records(L"1.0")));
    EXPECT_EQ(issues_.Count(), 0);
    EXPECT_EQ(LogLinesWith("[DEBUG] Cleaned up empty key '" + Narrow(kVendor) + "'").size(), 1u);
}

TEST_F(PayloadManager, RemovingAVersionWithoutRecordsCommitsAnEmptyTransaction) {
    EXPECT_NO_THROW(Manager::RevertRegistryFiles(kPackageId, L"9.9", InstallationType::PerUser, &issues_));
    EXPECT_EQ(issues_.Count(), 0);
}

TEST_F(PayloadManager, UndoingARecordWhoseKeyIsGoneCreatesItAndTheCleanUpRemovesItAgain) {
    ASSERT_TRUE(Apply(Stage(L"1.0", {{L"config\\settings.hkcu.reg", kVersion1}})));
    WinRegistry::DeleteTree(HKEY_CURRENT_USER, kApp);

    Manager::RevertRegistryFiles(kPackageId, L"1.0", InstallationType::PerUser, &issues_);

    EXPECT_TRUE(Tree().empty());
    EXPECT_EQ(LogLinesWith("', 3 key(s) affected, 5 value(s) deleted").size(), 1u);
}

TEST_F(PayloadManager, ARecordTheReaderRejectsIsReportedAndTheOthersAreStillUndone) {
    ASSERT_TRUE(Apply(Stage(L"1.0", {{L"config\\settings.hkcu.reg", kVersion1},
                                     {L"other.hkcu.reg", Payload("[HKEY_CURRENT_USER\\Software\\FenwixPayloadVendor\\"
                                                                 "Other]\r\n\"o\"=\"1\"\r\n")}})));
    const std::wstring broken = Records(L"1.0") + L"\\settings.hkcu.reg.applied";
    Tests::WriteTextFile(broken, "REGEDIT4\r\n");

    Manager::RevertRegistryFiles(kPackageId, L"1.0", InstallationType::PerUser, &issues_);

    ASSERT_EQ(IssueTypes(), std::vector<std::string>{"registry-parse-failed"});
    EXPECT_EQ(Narrow(issues_.Items()[0].Message.value_or(L"")),
              "Failed to uninstall registry file " + Narrow(broken) +
                  ", error: InvalidOperationException: Invalid .reg file header in '" + Narrow(broken) +
                  "'. Expected: 'Windows Registry Editor Version 5.00'.");
    EXPECT_EQ(LogLinesWith("[ERROR] Failed to uninstall registry file " + Narrow(broken) + ": ").size(), 1u);
    EXPECT_FALSE(Tests::RegistryKeyExists(HKEY_CURRENT_USER, kVendor + L"\\Other"));
    EXPECT_EQ(Tests::ReadRegistryString(HKEY_CURRENT_USER, kApp + L"\\Settings", L"Only1"), L"one");
    EXPECT_FALSE(Win32::DirectoryExists(Records(L"1.0"))) << "the rejected record's folder goes all the same";
}

// --- Records ---

TEST_F(PayloadManager, RecordsUndoExactlyWhatWasAppliedAlsoWhereKeysAndNamesHoldTheInstallDirectory) {
    const std::string body = Payload(
        "[HKEY_CURRENT_USER\\Software\\FenwixPayloadVendor\\%InstallDirectory%]\r\n"
        "\"%INSTALLDIRECTORY%\\\\app.exe\"=\"~ HIGHDPIAWARE\"\r\n"
        "\"Path\"=\"%INSTALLDIRECTORY%\"\r\n");
    ASSERT_TRUE(Apply(Stage(L"1.0", {{L"layers.hkcu.reg", body}})));
    const std::wstring key = kVendor + L"\\" + installDirectory_;
    EXPECT_EQ(Tests::ReadRegistryString(HKEY_CURRENT_USER, key, L"%INSTALLDIRECTORY%\\app.exe"), L"~ HIGHDPIAWARE");
    EXPECT_EQ(Tests::ReadRegistryString(HKEY_CURRENT_USER, key, L"Path"), installDirectory_);

    Manager::RevertRegistryFiles(kPackageId, L"1.0", InstallationType::PerUser, &issues_);

    EXPECT_TRUE(Tree().empty());
    EXPECT_EQ(LogLinesWith("', 1 key(s) affected, 2 value(s) deleted").size(), 1u);
}

// An earlier release read "[...\\Old] " as the key "Old]" and applied it there: its record, which has no
// marker line, is undone where it was applied.
TEST_F(PayloadManager, ARecordOfAnEarlierReleaseIsUndoneWhereThatReleaseAppliedIt) {
    Tests::WriteRegistryString(HKEY_CURRENT_USER, kVendor + L"\\Old]", L"v", L"1");
    Tests::WriteTextFile(Records(L"1.0") + L"\\legacy.hkcu.reg.applied",
                         Payload("[HKEY_CURRENT_USER\\Software\\FenwixPayloadVendor\\Old] \r\n\"v\"=\"1\"\r\n"));

    Manager::RevertRegistryFiles(kPackageId, L"1.0", InstallationType::PerUser, &issues_);

    EXPECT_TRUE(Tree().empty());
    EXPECT_EQ(issues_.Count(), 0);
}

TEST_F(PayloadManager, TwoPayloadFilesOfOneNameKeepARecordEachAndBothAreUndone) {
    const std::string a = Payload("[HKEY_CURRENT_USER\\Software\\FenwixPayloadVendor\\A]\r\n\"a\"=\"1\"\r\n");
    const std::string b = Payload("[HKEY_CURRENT_USER\\Software\\FenwixPayloadVendor\\B]\r\n\"b\"=\"1\"\r\n");
    const auto manifest = Stage(L"1.0", {{L"a\\x.hkcu.reg", a}, {L"b\\X.hkcu.reg", b}});
    ASSERT_TRUE(Apply(manifest));
    EXPECT_EQ(RecordNames(L"1.0"), (std::vector<std::wstring>{L"X (2).hkcu.reg.applied", L"x.hkcu.reg.applied"}));
    ASSERT_TRUE(Apply(manifest)) << "a reinstall writes the same two records again";
    EXPECT_EQ(RecordNames(L"1.0").size(), 2u);

    Manager::RevertRegistryFiles(kPackageId, L"1.0", InstallationType::PerUser, &issues_);
    EXPECT_TRUE(Tree().empty());
}

TEST_F(PayloadManager, VirtualizedInstallationsWriteTheMachineHiveAndKeepSharedRecords) {
    const auto manifest = Stage(L"1.0", {{L"m.hklm.reg", kMachine}, {L"u.hkcu.reg", kVersion1}});
    ASSERT_TRUE(Apply(manifest, InstallationType::Virtualized));
    EXPECT_EQ(Tests::ReadRegistryString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\FenwixPayloadVendor\\App", L"Machine"), L"yes");
    EXPECT_TRUE(Tree().empty()) << "the user file is not applied";
    EXPECT_TRUE(
        Records(L"1.0", InstallationType::Virtualized).starts_with(Win32::GetKnownFolderPath(FOLDERID_ProgramData)));
    EXPECT_TRUE(Win32::FileExists(Records(L"1.0", InstallationType::Virtualized) + L"\\m.hklm.reg.applied"));

    Manager::RevertRegistryFiles(kPackageId, L"1.0", InstallationType::Virtualized, &issues_);
    EXPECT_TRUE(Tree(HKEY_LOCAL_MACHINE, L"SOFTWARE\\FenwixPayloadVendor").empty());
}

// --- Clean-up of empty keys ---

TEST_F(PayloadManager, CleanUpClimbsWhileKeysAreEmptyAndStopsAtProtectedKeysAndBelowTheRoot) {
    struct Case {
        const char* name;
        std::vector<std::wstring> existing;  // keys to create; "=" after a path also gives it a value
        std::wstring cleaned;
        std::vector<std::string> remaining;
    };
    const std::wstring vendor = kVendor;
    const std::vector<Case> cases = {
        {"all empty", {vendor + L"\\App\\Sub"}, vendor + L"\\App\\Sub", {}},
        {"a value stops it",
         {vendor + L"\\App\\Sub="},
         vendor + L"\\App\\Sub",
         {Narrow(vendor) + ":", Narrow(vendor) + "\\App:", Narrow(vendor) + "\\App\\Sub:",
          Narrow(vendor) + "\\App\\Sub: v=1:" + std::string("x\0", 2)}},
        {"a sibling stops it",
         {vendor + L"\\App\\Sub", vendor + L"\\Keep"},
         vendor + L"\\App\\Sub",
         {Narrow(vendor) + ":", Narrow(vendor) + "\\Keep:"}},
        {"missing keys are climbed over", {vendor}, vendor + L"\\Missing\\Deeper", {}},
    };
    for (const auto& c : cases) {
        RemoveTestKeys();
        for (std::wstring path : c.existing) {
            const bool withValue = path.ends_with(L'=');
            if (withValue) {
                path.pop_back();
            }
            const auto key = WinRegistry::CreateKey(HKEY_CURRENT_USER, path);
            if (withValue) {
                WinRegistry::WriteValue(key.get(), L"v", {REG_SZ, {'x', 0}});
            }
        }
        Manager::CleanupEmptyParentKeys({c.cleaned}, RegistryHiveType::CurrentUser);
        EXPECT_EQ(Tree(), Sorted(c.remaining)) << c.name;
    }

    for (const auto& [hive, root] : {std::pair{RegistryHiveType::CurrentUser, HKEY_CURRENT_USER},
                                     std::pair{RegistryHiveType::LocalMachine, HKEY_LOCAL_MACHINE}}) {
        (void)WinRegistry::CreateKey(root, L"software\\classes\\FenwixPayloadTest\\Sub");
        (void)WinRegistry::CreateKey(root, L"FenwixPayloadTopKey");
        Manager::CleanupEmptyParentKeys({L"Software\\Classes\\FenwixPayloadTest\\Sub", L"FenwixPayloadTopKey"}, hive);
        EXPECT_FALSE(Tests::RegistryKeyExists(root, L"Software\\Classes\\FenwixPayloadTest"));
        EXPECT_TRUE(Tests::RegistryKeyExists(root, L"Software\\Classes"));
        EXPECT_TRUE(Tests::RegistryKeyExists(root, L"FenwixPayloadTopKey")) << "a key below the root is never deleted";
    }
    for (const auto* path :
         {L"SOFTWARE", L"software\\CLASSES", L"Software\\Microsoft", L"SOFTWARE\\Policies", L"Software\\fenwix"}) {
        EXPECT_TRUE(Manager::IsProtectedKeyPath(path)) << Narrow(path);
    }
    EXPECT_FALSE(Manager::IsProtectedKeyPath(L"SOFTWARE\\Fenwix\\Launcher"));
}

// Key paths written with a trailing or doubled backslash name the same keys as without: neither the
// clean-up nor a payload that names them so ever deletes a protected key or one below the root.
TEST_F(PayloadManager, KeyPathsWrittenWithExtraBackslashesNeverLetTheCleanUpDeleteProtectedOrTopKeys) {
    const bool hadPolicies = Tests::RegistryKeyExists(HKEY_CURRENT_USER, L"Software\\Policies");
    (void)WinRegistry::CreateKey(HKEY_CURRENT_USER, L"Software\\Policies");
    (void)WinRegistry::CreateKey(HKEY_CURRENT_USER, L"FenwixPayloadTopKey");
    const auto protectedAndTopKeysRemain = [&](const char* when) {
        EXPECT_TRUE(Tests::RegistryKeyExists(HKEY_CURRENT_USER, L"Software\\Policies")) << when;
        EXPECT_TRUE(Tests::RegistryKeyExists(HKEY_CURRENT_USER, L"FenwixPayloadTopKey")) << when;
    };
    (void)WinRegistry::CreateKey(HKEY_CURRENT_USER, kApp);
    Manager::CleanupEmptyParentKeys({L"Software\\Policies\\", L"Software\\\\Policies", L"\\Software\\Policies",
                                     L"FenwixPayloadTopKey\\", L"FenwixPayloadTopKey\\\\", kApp + L"\\"},
                                    RegistryHiveType::CurrentUser);
    protectedAndTopKeysRemain("cleaning up the paths themselves");
    EXPECT_FALSE(Tests::RegistryKeyExists(HKEY_CURRENT_USER, kVendor)) << "a path with a trailing backslash climbs";

    ASSERT_TRUE(Apply(
        Stage(L"1.0", {{L"extra.hkcu.reg", Payload("[HKEY_CURRENT_USER\\Software\\Policies\\]\r\n\r\n"
                                                   "[HKEY_CURRENT_USER\\Software\\\\Policies]\r\n\r\n"
                                                   "[HKEY_CURRENT_USER\\FenwixPayloadTopKey\\]\r\n\r\n"
                                                   "[HKEY_CURRENT_USER\\Software\\FenwixPayloadVendor\\\\App\\]\r\n"
                                                   "\"v\"=\"1\"\r\n")}})));
    EXPECT_EQ(Tests::ReadRegistryString(HKEY_CURRENT_USER, kApp, L"v"), L"1");
    Manager::RevertRegistryFiles(kPackageId, L"1.0", InstallationType::PerUser, &issues_);
    protectedAndTopKeysRemain("reverting the payload");
    EXPECT_FALSE(Tests::RegistryKeyExists(HKEY_CURRENT_USER, kVendor));
    EXPECT_EQ(issues_.Count(), 0);
    if (!hadPolicies) {
        WinRegistry::DeleteTree(HKEY_CURRENT_USER, L"Software\\Policies");
    }
}

TEST_F(PayloadManager, AKeyThatCannotBeCleanedUpEndsOnlyItsOwnClimb) {
    (void)WinRegistry::CreateKey(HKEY_CURRENT_USER, kVendor + L"\\Locked\\Sub");
    (void)WinRegistry::CreateKey(HKEY_CURRENT_USER, kVendor + L"\\Free");
    {
        const Tests::InaccessibleRegistryKey locked(HKEY_CURRENT_USER, kVendor + L"\\Locked");
        Manager::CleanupEmptyParentKeys({kVendor + L"\\Locked\\Sub", kVendor + L"\\Free"},
                                        RegistryHiveType::CurrentUser);
    }
    EXPECT_FALSE(Tests::RegistryKeyExists(HKEY_CURRENT_USER, kVendor + L"\\Free"));
    EXPECT_TRUE(Tests::RegistryKeyExists(HKEY_CURRENT_USER, kVendor + L"\\Locked\\Sub"));
    EXPECT_EQ(LogLinesWith("[DEBUG] Could not clean up key '" + Narrow(kVendor) + "\\Locked\\Sub': ").size(), 1u);
}

}  // namespace
}  // namespace Fenwix::Launcher::Payload
