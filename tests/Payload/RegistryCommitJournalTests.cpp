#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "Launcher/Base/Text.h"
#include "Launcher/Base/Win32ContextException.h"
#include "Launcher/Folders/PackageFolders.h"
#include "Launcher/Payload/BufferedRegistryTransaction.h"
#include "Launcher/Payload/RegistryFileManager.h"
#include "Launcher/Win32/Crypto.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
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
using Tests::Narrow;
namespace WinRegistry = Win32::Registry;

const std::wstring kPackageId = L"Pay.Load";
const std::wstring kVendor = L"Software\\FenwixPayloadVendor";
const std::wstring kNotesKey = L"SOFTWARE\\Fenwix\\Launcher\\PayloadJournals";

std::string Hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof(text), "%0*x", digits, value);
    return text;
}

// A large payload, in the registry editor's UTF-16 form. 2.0 changes every other value of 1.0's keys
// and types, drops one of 1.0's keys and adds keys of its own.
std::string LargePayload(int version) {
    std::wstring text = L"Windows Registry Editor Version 5.00\r\n\r\n";
    const auto key = [&](const std::wstring& path) {
        text += L"[HKEY_CURRENT_USER\\" + kVendor + L"\\" + path + L"]\r\n";
    };
    for (int k = 0; k < 40; ++k) {
        key(L"Area" + std::to_wstring(k % 4) + L"\\Key" + std::to_wstring(k));
        for (int v = 0; v < 50; ++v) {
            const int data = (v % 2 == 0 ? version : 1) * 1000 + k * 50 + v;
            const std::wstring name = L"\"v" + std::to_wstring(v) + L"\"=";
            switch (v % 3) {
                case 0:
                    text += name + L"\"text " + std::to_wstring(data) + L"\"\r\n";
                    break;
                case 1:
                    text += name + L"dword:" + Tests::Widen(Hex(data, 8)) + L"\r\n";
                    break;
                default:
                    text += name + L"hex:" + Tests::Widen(Hex(data & 0xFF, 2) + "," + Hex(data >> 8, 2)) + L"\r\n";
            }
        }
        text += L"\r\n";
    }
    const std::wstring own = version == 1 ? L"Only1" : L"Only2\\Deep";
    for (int k = 0; k < 10; ++k) {
        key(own + L"\\K" + std::to_wstring(k));
        for (int v = 0; v < 10; ++v) {
            text += L"\"o" + std::to_wstring(v) + L"\"=\"" + own + L" " + std::to_wstring(v) + L"\"\r\n";
        }
    }
    return Tests::Payload::Utf16File(text);
}

std::string Sha256Text(const std::string& bytes) {
    Win32::Sha256 hash;
    hash.Update(std::as_bytes(std::span(bytes.data(), bytes.size())));
    std::string text;
    for (const auto byte : hash.Finish()) {
        text += Hex(byte, 2);
    }
    std::transform(text.begin(), text.end(), text.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// The registry and the records of one version of the payload, or of none.
struct PayloadState {
    std::vector<std::string> registry;
    std::vector<std::wstring> recordVersions;
    bool operator==(const PayloadState&) const = default;
};

std::string Summary(const PayloadState& state) {
    std::string versions;
    for (const auto& version : state.recordVersions) {
        versions += " " + Narrow(version);
    }
    return std::to_string(state.registry.size()) + " registry lines, records of:" + versions;
}

class InterruptedCommit : public Tests::LauncherServiceTest {
protected:
    void SetUp() override {
        LauncherServiceTest::SetUp();
        WinRegistry::DeleteTree(HKEY_CURRENT_USER, kVendor);
        for (const int version : {1, 2}) {
            Tests::WriteTextFile(Win32::JoinPath(Staging(version), L"settings.hkcu.reg"), LargePayload(version));
        }
    }
    void TearDown() override {
        writeHook_.reset();
        WinRegistry::DeleteTree(HKEY_CURRENT_USER, kVendor);
        LauncherServiceTest::TearDown();
    }

    std::wstring Staging(int version) const { return folder_.File(L"Stage-" + std::to_wstring(version)); }
    static std::wstring Version(int version) { return std::to_wstring(version) + L".0"; }

    bool Apply(int version) {
        PackageManifest manifest;
        manifest.PackageId = kPackageId;
        manifest.Version = Version(version);
        manifest.Files =
            std::vector<std::optional<PackageFile>>{PackageFile{L"settings.hkcu.reg", L"0", FileLocation::Registry}};
        return Manager::ApplyRegistryFiles(manifest, Staging(version), installDirectory_, InstallationType::PerUser,
                                           &issues_);
    }
    void Revert(int version) {
        Manager::RevertRegistryFiles(kPackageId, Version(version), InstallationType::PerUser, &issues_);
    }

    static std::wstring PackageFolder() {
        return Win32::JoinPath(Folders::PackageFolders::PayloadRecordRoot(InstallationType::PerUser), kPackageId);
    }
    static std::wstring JournalPath() { return Win32::JoinPath(PackageFolder(), L"Registry.journal"); }
    static std::optional<std::wstring> Note(const std::wstring& packageId = kPackageId) {
        const auto key = WinRegistry::OpenKey(HKEY_CURRENT_USER, kNotesKey);
        return key ? WinRegistry::ReadString(key.get(), packageId) : std::nullopt;
    }
    static void WriteNote(const std::wstring& packageId, const std::string& note) {
        Tests::WriteRegistryString(HKEY_CURRENT_USER, kNotesKey, packageId, Tests::Widen(note));
    }

    static PayloadState State() {
        PayloadState state{Tests::Payload::RegistryTree(HKEY_CURRENT_USER, kVendor), {}};
        if (Win32::DirectoryExists(PackageFolder())) {
            for (const auto& entry : Win32::ListDirectory(PackageFolder())) {
                const std::wstring records = Win32::JoinPath(PackageFolder(), entry.name + L"\\Registry");
                if (entry.isDirectory && Win32::DirectoryExists(records) &&
                    !Win32::ListDirectory(records, L"*.applied").empty()) {
                    state.recordVersions.push_back(entry.name);
                }
            }
        }
        std::sort(state.recordVersions.begin(), state.recordVersions.end());
        return state;
    }

    // Runs the interrupting tool and ends it once it stopped at the point; false when it did not get there.
    static bool RunUntil(const std::vector<std::wstring>& arguments) {
        const std::wstring event = Tests::UniqueObjectName(L"FenwixTests-CommitPoint-");
        const Win32::UniqueHandle ready(::CreateEventW(nullptr, TRUE, FALSE, event.c_str()));
        std::vector<std::wstring> all = {event};
        all.insert(all.end(), arguments.begin(), arguments.end());
        Tests::BackgroundProcess tool(Win32::JoinPath(Tests::TestBinaryDirectory(), L"InterruptedPayloadCommit.exe"),
                                      all);
        const bool reached = tool.WaitUntilReady(ready.get());
        tool.Kill();
        return reached;
    }

    // The registry writes of the 1.0 to 2.0 update, counted once in this process.
    std::size_t UpdateWrites() {
        std::size_t writes = 0;
        writeHook_.emplace([&](std::size_t done) { writes = done + 1; });
        EXPECT_TRUE(Apply(2));
        writeHook_.reset();
        return writes;
    }

    Tests::TemporaryDirectory folder_;
    const std::wstring installDirectory_ = folder_.File(L"Install");
    Reports::OperationIssues issues_;
    std::optional<Tests::Seams::CommitWrites> writeHook_;
};

// The next run, of whichever kind, finds exactly one version's values with exactly its records.
TEST_F(InterruptedCommit, AnUpdateEndedAtAnyOfSeveralPointsLeavesExactlyOneVersionAfterTheNextRun) {
    ASSERT_TRUE(Apply(1));
    const PayloadState one = State();
    const std::size_t writes = UpdateWrites();
    const PayloadState two = State();
    Revert(2);
    const PayloadState none = State();
    ASSERT_EQ(none, (PayloadState{}));
    ASSERT_GT(writes, 1000u) << "a large commit";
    ASSERT_NE(one, two);

    std::vector<std::wstring> points = {L"journal", L"records", L"write:0", L"write:" + std::to_wstring(writes - 1),
                                        L"written", L"marked",  L"cleaned"};
    std::mt19937 random(23);
    for (int i = 0; i < 5; ++i) {
        points.push_back(L"write:" + std::to_wstring(1 + random() % (writes - 2)));
    }
    enum class NextRun { ApplyAgain, RemoveTheRegisteredVersion, Uninstaller };
    for (std::size_t i = 0; i < points.size(); ++i) {
        const std::wstring& point = points[i];
        const auto next = static_cast<NextRun>(i % 3);
        const bool committed = point == L"marked" || point == L"cleaned";
        const std::string name = Narrow(point) + " then " +
                                 (next == NextRun::ApplyAgain                   ? "2.0 applied again"
                                  : next == NextRun::RemoveTheRegisteredVersion ? "1.0 removed"
                                                                                : "the uninstaller's recovery");
        ASSERT_TRUE(Apply(1)) << name;
        ASSERT_EQ(State(), one) << name;
        issues_ = {};

        ASSERT_TRUE(RunUntil({L"apply", kPackageId, L"2.0", Staging(2), installDirectory_, point}))
            << "the tool stopped at " << name;
        EXPECT_TRUE(Win32::FileExists(JournalPath())) << name;
        if (point.starts_with(L"write:") && point != L"write:0") {
            const auto mixed = Tests::Payload::RegistryTree(HKEY_CURRENT_USER, kVendor);
            EXPECT_TRUE(mixed != one.registry && mixed != two.registry) << name << ": ended within the writes";
        }

        PayloadState expected;
        switch (next) {
            case NextRun::ApplyAgain:
                EXPECT_TRUE(Apply(2)) << name;
                expected = two;
                break;
            case NextRun::RemoveTheRegisteredVersion:
                Revert(1);
                expected = committed ? two : none;
                break;
            case NextRun::Uninstaller:
                Manager::RecoverInterruptedCommits(&issues_);
                expected = committed ? two : one;
                break;
        }
        const PayloadState after = State();
        EXPECT_EQ(after, expected) << name << ": " << Summary(after) << " in place of " << Summary(expected);
        EXPECT_FALSE(Win32::FileExists(JournalPath())) << name;
        EXPECT_FALSE(Note().has_value()) << name;
        EXPECT_EQ(issues_.Count(), 0) << name;
        Revert(1);
        Revert(2);
    }
}

TEST_F(InterruptedCommit, ARemovalEndedHalfWayIsRolledBackAndCarriedOutAgainByTheNextRun) {
    ASSERT_TRUE(Apply(1));
    const PayloadState one = State();
    for (const bool uninstaller : {false, true}) {
        ASSERT_TRUE(RunUntil({L"revert", kPackageId, L"1.0", L"write:700"}));
        ASSERT_NE(State(), one) << "ended half-way";
        if (uninstaller) {
            Manager::RecoverInterruptedCommits(&issues_);
            EXPECT_EQ(State(), PayloadState{}) << "the removal is carried out";
        } else {
            ASSERT_TRUE(Apply(1));
            EXPECT_EQ(State(), one) << "the removal is carried out, then 1.0 applied anew";
        }
        EXPECT_FALSE(Win32::FileExists(JournalPath()));
        EXPECT_EQ(LogLinesWith("[WARNING] Rolling back the registry settings of 'Pay.Load' 1.0, whose removal an "
                               "ended launcher left half written")
                      .size(),
                  uninstaller ? 2u : 1u);
    }
    EXPECT_EQ(issues_.Count(), 0);
}

TEST_F(InterruptedCommit, AWriteThatFailsHalfWayLeavesTheOldVersionWithItsRecordsAndNoJournal) {
    ASSERT_TRUE(Apply(1));
    const PayloadState one = State();
    for (const std::size_t failing : {0u, 1u, 500u}) {
        writeHook_.emplace([&](std::size_t done) {
            if (done == failing) {
                Base::ThrowWin32Error(ERROR_ACCESS_DENIED, L"Refused by the test");
            }
        });
        issues_ = {};
        EXPECT_FALSE(Apply(2)) << failing;
        writeHook_.reset();
        EXPECT_EQ(State(), one) << failing;
        EXPECT_FALSE(Win32::FileExists(JournalPath())) << failing;
        EXPECT_FALSE(Note().has_value()) << failing;
        ASSERT_EQ(issues_.Count(), 1) << failing;
        EXPECT_EQ(issues_.Items()[0].Type.value_or(L""), L"registry-application-failed");
    }
}

// The uninstaller also finds the journal of a package it does not remove (an install or update that
// never got registered): what the ended launcher wrote is rolled back before anything is removed.
TEST_F(InterruptedCommit, TheUninstallerRollsBackWhatAnEndedLauncherLeftOfAnUnregisteredPackage) {
    PointApiBaseUriToService();
    for (const bool update : {true, false}) {
        PayloadState before;
        if (update) {
            ASSERT_TRUE(Apply(1));
            before = State();
        }
        ASSERT_TRUE(RunUntil({L"apply", kPackageId, L"2.0", Staging(2), installDirectory_, L"write:600"}));
        ASSERT_NE(State(), before);

        const Tests::ProcessResult uninstall =
            Tests::RunLauncher({}, Tests::LaunchOptions{L"Uninstall.exe", std::nullopt, 120000});

        EXPECT_EQ(uninstall.exitCode, 0u) << uninstall.output;
        EXPECT_EQ(State(), before) << (update ? "1.0 as it was" : "nothing of 2.0");
        EXPECT_FALSE(Win32::FileExists(JournalPath()));
        EXPECT_FALSE(Note().has_value());
        Revert(1);
    }
}

// A journal is acted on only as the launcher wrote it, for the package whose folder holds it.
TEST_F(InterruptedCommit, AJournalThatIsNotExactlyWhatTheLauncherWroteForThePackageIsRefusedAndNeverActedOn) {
    ASSERT_TRUE(Apply(1));
    const PayloadState one = State();
    ASSERT_TRUE(RunUntil({L"revert", kPackageId, L"1.0", L"journal"}));
    const std::string journal = Tests::ReadBinaryFile(JournalPath());
    ASSERT_EQ(Note(), Tests::Widen(Sha256Text(journal)));

    // The package id in the journal's header, in UTF-16.
    const std::string id = Tests::Payload::Utf16File(kPackageId).substr(2);
    const std::size_t idAt = journal.find(id);
    const std::string vendorPath = Tests::Payload::Utf16File(L"Software\\FenwixPayloadVendor").substr(2);
    ASSERT_NE(idAt, std::string::npos);
    ASSERT_NE(journal.find(vendorPath), std::string::npos);
    std::string emptyName = journal;
    emptyName.replace(journal.find(vendorPath) + 18, 2, std::string("\\\0", 2));  // Software\\enwix...
    std::string otherHive = journal;
    otherHive[9] = 1;

    struct Case {
        const char* name;
        std::wstring packageId;  // whose folder holds it
        std::string bytes;
        std::optional<std::string> note;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"no note in the registry", kPackageId, journal, std::nullopt, "the registry holds no note of it"},
        {"changed after the note", kPackageId,
         journal.substr(0, journal.size() - 9) + "X" + journal.substr(journal.size() - 8), Sha256Text(journal),
         "its SHA-256 is not the one the registry holds"},
        {"cut short", kPackageId, journal.substr(0, journal.size() - 30),
         Sha256Text(journal.substr(0, journal.size() - 30)), "it ends before its last entry"},
        {"more than its entries", kPackageId, journal + "x", Sha256Text(journal + "x"),
         "it holds more than its entries"},
        {"another package's journal", L"Pay.Other", journal, Sha256Text(journal),
         "it belongs to the package 'Pay.Load'"},
        {"an empty key name", kPackageId, emptyName, Sha256Text(emptyName), "it names the key 'Software\\\\"},
        {"another hive", kPackageId, otherHive, Sha256Text(otherHive), "it names another hive than the installation's"},
    };
    for (const auto& c : cases) {
        Tests::DeleteTree(JournalPath());
        const std::wstring path = Win32::JoinPath(Folders::PackageFolders::PayloadRecordRoot(InstallationType::PerUser),
                                                  c.packageId + L"\\Registry.journal");
        Tests::WriteTextFile(path, c.bytes);
        WinRegistry::DeleteTree(HKEY_CURRENT_USER, kNotesKey);
        if (c.note) {
            WriteNote(c.packageId, *c.note);
        }
        issues_ = {};

        Manager::RecoverInterruptedCommits(&issues_);

        EXPECT_EQ(State(), one) << c.name << ": the removal the journal names did not happen";
        EXPECT_FALSE(Win32::FileExists(path)) << c.name;
        EXPECT_FALSE(Note(c.packageId).has_value()) << c.name;
        EXPECT_EQ(LogLinesWith("[ERROR] Refused the registry journal '" + Narrow(path) + "': " + c.reason).size(), 1u)
            << c.name;
        EXPECT_EQ(issues_.Count(), 0) << c.name;
    }

    // The journal as written: the removal it was part of is carried out.
    Tests::WriteTextFile(JournalPath(), journal);
    WriteNote(kPackageId, Sha256Text(journal));
    Manager::RecoverInterruptedCommits(&issues_);
    EXPECT_EQ(State(), PayloadState{});
}

TEST_F(InterruptedCommit, AJournalReachedThroughALinkIsNeitherReadNorRemovedAndNothingIsWritten) {
    ASSERT_TRUE(Apply(1));
    const PayloadState one = State();
    ASSERT_TRUE(RunUntil({L"revert", kPackageId, L"1.0", L"journal"}));
    const std::string journal = Tests::ReadBinaryFile(JournalPath());
    const std::wstring elsewhere = folder_.File(L"elsewhere.journal");
    Tests::WriteTextFile(elsewhere, journal);
    Tests::DeleteTree(JournalPath());
    const Tests::SymbolicLink link(JournalPath(), elsewhere);

    Manager::RecoverInterruptedCommits(&issues_);
    EXPECT_FALSE(Apply(2));

    EXPECT_EQ(State(), one);
    EXPECT_EQ(Tests::ReadBinaryFile(elsewhere), journal);
    ASSERT_EQ(issues_.Count(), 2);
    for (const auto& issue : issues_.Items()) {
        EXPECT_EQ(issue.Type.value_or(L""), L"registry-application-failed");
        EXPECT_NE(issue.Message.value_or(L"").find(L"SecurityException: "), std::wstring::npos)
            << Narrow(issue.Message.value_or(L""));
    }
}

}  // namespace
}  // namespace Fenwix::Launcher::Payload
