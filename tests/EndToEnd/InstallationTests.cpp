#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "Install/InstallerTestSupport.h"
#include "Launcher/Configuration/LauncherPaths.h"
#include "Launcher/Cycle/PackageUpdater.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Support/PackagePrograms.h"
#include "Support/ShortcutTestSupport.h"
#include "Support/TestEnvironment.h"

namespace Fenwix::Launcher::Tests {
namespace {

using namespace UpdateFixtures;
using namespace InstallerSupport;
using ::testing::Contains;
using ::testing::ElementsAre;

// Compares whole lines, so a summary that goes on after the expected text, such as one with a
// further count, does not match.
bool HasLine(const std::string& output, const std::string& line) {
    const auto lines = SplitLines(output);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The backslash after the prefix keeps siblings apart: C:\\P\\App.One2\\a is not below
// C:\\P\\App.One, though it starts with the same characters. The folder itself is not below
// itself, and letter case counts.
bool IsBelow(const std::wstring& path, const std::wstring& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == L'\\';
}

// Every file of the launcher's own folders and of the test packages' root that does not belong to the
// package (its installation, its temporary folder, its payload records) or to the logs, with its bytes.
Files OutsidePackage(const std::wstring& packageId) {
    const std::wstring local = Win32::GetKnownFolderPath(FOLDERID_LocalAppData);
    const std::vector<std::wstring> own = {
        TestPackageFolder(packageId),
        PackageTempFolder(packageId),
        Win32::JoinPath(local, L"Fenwix\\Launcher\\Packages\\" + packageId),
        Win32::JoinPath(local, L"Fenwix\\Launcher\\Logs"),
    };
    Files outside;
    for (const std::wstring& root :
         {Win32::JoinPath(local, L"Fenwix"), Win32::JoinPath(Win32::GetTempDirectory(), L"Fenwix")}) {
        for (const auto& [name, bytes] : Snapshot(root)) {
            const std::wstring path = Win32::JoinPath(root, name);
            if (std::none_of(own.begin(), own.end(), [&](const auto& folder) { return IsBelow(path, folder); })) {
                outside[path] = bytes;
            }
        }
    }
    return outside;
}

Files OutsideAppOne() { return OutsidePackage(L"App.One"); }

// --- A launcher ended in the middle of an in-place update, then run again ---

struct InterruptionCase {
    std::string name;
    // The interrupted launcher's step and count (tests/Tools/InterruptedLauncher.cpp).
    std::wstring step;
    std::wstring count;
    // After the interruption the service requires 1.0 again, rather than keeping to 2.0.
    bool switchesBack;
};

void PrintTo(const InterruptionCase& interruption, std::ostream* out) { *out << interruption.name; }

class InterruptedUpdate : public UpdateServiceTest, public ::testing::WithParamInterface<InterruptionCase> {
protected:
    // App.One 1.0 installed by update mode, then an update to 2.0 ended at the case's point.
    void InstallAndInterrupt() {
        ServePackage({L"App.One", L"1.0", L"app-one-1.0"});
        ServeRequiredPackages({{L"App.One", L"1.0"}});
        ASSERT_EQ(RunLauncher({L"--update"}).exitCode, 0u);
        versionOne_ = Snapshot(folder_);
        ASSERT_EQ(versionOne_, InstalledFiles(L"app-one-1.0"));
        outsideBefore_ = OutsideAppOne();
        TestService::Reset();
        ServePackage({L"App.One", L"2.0", L"app-one-2.0"});
        ServeRequiredPackages({{L"App.One", L"2.0"}});

        const ProcessResult interrupted = RunProcess(Win32::JoinPath(TestBinaryDirectory(), L"InterruptedLauncher.exe"),
                                                     {GetParam().step, GetParam().count, L"--update"}, 60000);

        ASSERT_EQ(interrupted.exitCode, 99u) << "ended at the chosen point\n" << interrupted.output;
        EXPECT_EQ(Registration(L"App.One").value_or(Models::InstalledPackage{}).Version, L"1.0");
        if (GetParam().step == L"backup") {
            EXPECT_EQ(Snapshot(folder_), versionOne_) << "a backup only reads the installation";
        } else {
            EXPECT_NE(Snapshot(folder_), versionOne_) << "the interruption came after files were replaced";
        }
        TestService::Reset();
        const std::wstring required = GetParam().switchesBack ? L"1.0" : L"2.0";
        ServePackage({L"App.One", required, L"app-one-" + required});
        ServeRequiredPackages({{L"App.One", required}});
    }

    // The package verified and registered at that version, with its settings, and nothing of the
    // launcher's or anyone's outside the package's own folders changed.
    void ExpectVerifiedAt(const std::wstring& version) {
        const std::wstring fixture = L"app-one-" + version;
        const auto registration = Registration(L"App.One");
        ASSERT_TRUE(registration.has_value());
        EXPECT_EQ(registration->Version, version);
        EXPECT_EQ(registration->ManifestHash, ManifestHash(fixture));
        EXPECT_TRUE(Cycle::PackageUpdater::VerifyPackageIntegrity(*registration));
        const Files now = Snapshot(folder_);
        for (const auto& [name, bytes] : InstalledFiles(fixture)) {
            EXPECT_TRUE(now.contains(name) && now.at(name) == bytes) << Narrow(name);
        }
        for (const auto& [name, bytes] : now) {
            EXPECT_TRUE(InstalledFiles(L"app-one-1.0").contains(name) || InstalledFiles(L"app-one-2.0").contains(name))
                << "only files of the package's versions: " << Narrow(name);
        }
        EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, kAppOneSettingsKey, L"Version"),
                  version == L"2.0" ? std::optional<std::wstring>(L"2.0") : std::nullopt);
        EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, kAppOneSettingsKey, L"InstallDir"), folder_);
        EXPECT_EQ(PayloadRecordVersions(L"App.One"), std::vector<std::wstring>{version});
        EXPECT_EQ(ReadRegistrySubKeys(HKEY_CURRENT_USER, kPackagesKey), std::vector<std::wstring>{L"App.One"});
        EXPECT_EQ(OutsideAppOne(), outsideBefore_);
    }

    const std::wstring folder_ = TestPackageFolder(L"App.One");
    Files versionOne_;
    Files outsideBefore_;
};

TEST_P(InterruptedUpdate, TheNextRunEndsWithTheVerifiedRequiredVersionAndNothingElseChanged) {
    ASSERT_NO_FATAL_FAILURE(InstallAndInterrupt());

    const ProcessResult second = RunLauncher({L"--update"});

    EXPECT_EQ(second.exitCode, 0u) << second.output;
    const bool nothingChanged = GetParam().step == L"backup";
    EXPECT_TRUE(HasLine(second.output, GetParam().switchesBack && nothingChanged ? "All packages up to date"
                                                                                 : "Updates complete: 1 updated"))
        << second.output;
    ExpectVerifiedAt(GetParam().switchesBack ? L"1.0" : L"2.0");
    for (const auto& name : EntryNames(PackageTempFolder(L"App.One"))) {
        EXPECT_FALSE(name.starts_with(L"backup-")) << "the interrupted run's backup is gone too";
    }
    const auto reports = TelemetryReports();
    if (GetParam().switchesBack && nothingChanged) {
        EXPECT_TRUE(reports.empty()) << "an installation left as it was is no operation";
        return;
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports.back().value("operationType", ""), "package-update");
    EXPECT_NE(reports.back().value("level", ""), "error");
    if (!nothingChanged) {
        const auto types = IssueTypes(reports.back());
        ASSERT_FALSE(types.empty());
        EXPECT_EQ(types.front(), "package-update-interrupted") << "the report says why, first";
    }
}

INSTANTIATE_TEST_SUITE_P(Points, InterruptedUpdate,
                         ::testing::Values(InterruptionCase{"DuringTheBackup", L"backup", L"1", false},
                                           InterruptionCase{"DuringTheCopy", L"copy", L"1", false},
                                           InterruptionCase{"AfterTheManifestCopy", L"manifest", L"1", false},
                                           InterruptionCase{"DuringTheBackupThenBack", L"backup", L"1", true},
                                           InterruptionCase{"DuringTheCopyThenBack", L"copy", L"1", true},
                                           InterruptionCase{"AfterTheManifestCopyThenBack", L"manifest", L"1", true},
                                           InterruptionCase{"DuringTheRegistryCommit", L"registry", L"0", false},
                                           InterruptionCase{"DuringTheRegistryCommitThenBack", L"registry", L"0",
                                                            true}),
                         [](const auto& info) { return info.param.name; });

class InterruptedUpdateWithoutItsBackup : public InterruptedUpdate {};

// Without the backup (someone removed it), the version the service requires is installed again: the
// update of the mixed folder ends with every file of that version and its settings.
TEST_P(InterruptedUpdateWithoutItsBackup, IsFinishedByInstallingTheRequiredVersionAgain) {
    ASSERT_NO_FATAL_FAILURE(InstallAndInterrupt());
    DeleteTree(PackageTempFolder(L"App.One"));

    const ProcessResult second = RunLauncher({L"--update"});

    EXPECT_TRUE(HasLine(second.output, "Updates complete: 1 updated")) << second.output;
    ExpectVerifiedAt(L"1.0");
    const auto reports = TelemetryReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports.back().value("level", ""), "error");
    if (GetParam().step == L"manifest") {
        // Without the manifest copied, only the integrity check of update mode tells the mixed files.
        ASSERT_FALSE(IssueTypes(reports.back()).empty());
        EXPECT_EQ(IssueTypes(reports.back()).front(), "package-update-interrupted");
    }
}

INSTANTIATE_TEST_SUITE_P(Points, InterruptedUpdateWithoutItsBackup,
                         ::testing::Values(InterruptionCase{"DuringTheCopyThenBack", L"copy", L"1", true},
                                           InterruptionCase{"AfterTheManifestCopyThenBack", L"manifest", L"1", true}),
                         [](const auto& info) { return info.param.name; });

// Normal mode finishes an interrupted update at its start-up as update mode does.
TEST_P(InterruptedUpdate, NormalModeFinishesItAtStartUp) {
    ASSERT_NO_FATAL_FAILURE(InstallAndInterrupt());
    {
        const BackgroundProcess launcher(LauncherExecutablePath(), {});
        ASSERT_TRUE(WaitForNormalModeStartUp(launcher)) << ReadTodaysLog();
        launcher.Kill();
    }

    ExpectVerifiedAt(GetParam().switchesBack ? L"1.0" : L"2.0");
}

// --- Ended at random points, many times over ---

// Where one trial ends the launcher: a step of the update and how far into it.
struct KillPoint {
    std::wstring step;
    std::size_t count;
};

// The points an update of App.Many passes whichever way it goes: 40 files backed up and copied (the
// files both versions have and change), the manifest, the payload and the registration.
KillPoint RandomKillPoint(std::mt19937& random) {
    static const std::vector<std::pair<std::wstring, std::size_t>> steps = {
        {L"backup", 40}, {L"copy", 40}, {L"manifest", 1}, {L"payload", 1}, {L"registered", 1}};
    // The file steps are most of an update, so they are most of the trials.
    const std::size_t pick = std::uniform_int_distribution<std::size_t>(0, 9)(random);
    const auto& [step, most] = steps[pick < 4 ? 0 : pick < 8 ? 1 : pick - 6];
    return {step, std::uniform_int_distribution<std::size_t>(1, most)(random)};
}

class RandomInterruptions : public UpdateServiceTest, public ::testing::WithParamInterface<int> {
protected:
    static constexpr unsigned kSeed = 2121;
    static constexpr int kTrialsPerRun = 10;

    static void Require(const std::wstring& version) {
        TestService::Reset();
        for (const std::wstring offered : {L"1.0", L"2.0"}) {
            ServePackage({L"App.Many", offered, L"app-many-" + offered});
        }
        ServeRequiredPackages({{L"App.Many", version}});
    }

    // Verified and registered at the version, its settings that version's, nothing outside changed.
    void ExpectVerifiedAt(const std::wstring& version, const std::string& trial) {
        const auto registration = Registration(L"App.Many");
        ASSERT_TRUE(registration.has_value()) << trial;
        EXPECT_EQ(registration->Version, version) << trial;
        EXPECT_EQ(registration->ManifestHash, ManifestHash(L"app-many-" + version)) << trial;
        EXPECT_TRUE(Cycle::PackageUpdater::VerifyPackageIntegrity(*registration)) << trial;
        const Files now = Snapshot(folder_);
        for (const auto& [name, bytes] : InstalledFiles(L"app-many-" + version)) {
            EXPECT_TRUE(now.contains(name) && now.at(name) == bytes) << trial << ": " << Narrow(name);
        }
        EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, L"SOFTWARE\\Fenwix Tests\\App Many", L"Version"), version)
            << trial;
        EXPECT_EQ(PayloadRecordVersions(L"App.Many"), std::vector<std::wstring>{version}) << trial;
        EXPECT_TRUE(OutsidePackage(L"App.Many") == outsideBefore_) << trial << ": something outside changed";
        for (const auto& name : EntryNames(PackageTempFolder(L"App.Many"))) {
            EXPECT_FALSE(name.starts_with(L"backup-")) << trial << ": a backup was left";
        }
    }

    const std::wstring folder_ = TestPackageFolder(L"App.Many");
    Files outsideBefore_;
};

// The launcher ended (as by the task manager) at a point drawn at random with a fixed seed, during
// an in-place update of a many-file package in either direction; then run again, with the service
// still requiring the new version or back to the old one. Every trial ends verified at the version
// the service requires, with nothing outside the package's folders changed.
TEST_P(RandomInterruptions, EveryTrialEndsVerifiedAtTheRequiredVersion) {
    std::mt19937 random(kSeed + static_cast<unsigned>(GetParam()));
    Require(L"1.0");
    ASSERT_EQ(RunLauncher({L"--update"}, {std::nullopt, std::nullopt, 60000}).exitCode, 0u);
    outsideBefore_ = OutsidePackage(L"App.Many");
    std::wstring current = L"1.0";
    for (int trial = 0; trial < kTrialsPerRun; ++trial) {
        const std::wstring target = current == L"1.0" ? L"2.0" : L"1.0";
        const KillPoint point = RandomKillPoint(random);
        const bool switchesBack = std::uniform_int_distribution<int>(0, 1)(random) == 1;
        const std::string name = "trial " + std::to_string(trial) + ": " + Narrow(current) + " to " + Narrow(target) +
                                 ", ended after " + Narrow(point.step) + " " + std::to_string(point.count) +
                                 (switchesBack ? ", then back" : "");
        Require(target);

        const ProcessResult interrupted = RunProcess(Win32::JoinPath(TestBinaryDirectory(), L"InterruptedLauncher.exe"),
                                                     {point.step, std::to_wstring(point.count), L"--update"}, 60000);

        ASSERT_EQ(interrupted.exitCode, 99u) << name << "\n" << interrupted.output;
        const std::wstring required = switchesBack ? current : target;
        Require(required);
        const ProcessResult again = RunLauncher({L"--update"}, {std::nullopt, std::nullopt, 60000});
        EXPECT_EQ(again.exitCode, 0u) << name << "\n" << again.output;
        ASSERT_NO_FATAL_FAILURE(ExpectVerifiedAt(required, name));
        if (::testing::Test::HasFailure()) {
            return;
        }
        current = required;
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomInterruptions, ::testing::Range(0, 4));

// --- Normal mode: installed, started, then updated in place and started again ---

class NormalModeInstallTest : public UpdateServiceTest {
protected:
    void TearDown() override {
        // The programs outlive the launcher, and Windows does not delete the file of a running
        // program, so they are stopped before the base class cleans up.
        programs_.Stop();
        RemoveTestShortcuts();
        UpdateServiceTest::TearDown();
    }

    PackagePrograms programs_;
    const std::wstring folder_ = TestPackageFolder(L"App.Prog");
    const std::wstring program_ = Win32::JoinPath(folder_, L"bin\\App.Prog.exe");
};

TEST_F(NormalModeInstallTest, InstallsRegistersAndStartsTheProgramThenUpdatesItInPlace) {
    // Tracked before the first launch, so TearDown can stop the program even when an early
    // assertion ends the test.
    programs_.Track(program_);
    ServePackage({L"App.Prog", L"1.0", L"app-prog-1.0"});
    ServeRequiredPackages({{L"App.Prog", L"1.0"}});
    DWORD firstProcess = 0;
    {
        // The launcher does not end by itself in normal mode, so it is killed once the checks are
        // done. Its program keeps running, which gives the second launcher a live process to shut
        // down.
        const BackgroundProcess launcher(LauncherExecutablePath(), {});
        ASSERT_TRUE(WaitForNormalModeStartUp(launcher)) << ReadTodaysLog();

        EXPECT_EQ(LogLinesWith("[INFO] Updates complete: 1 installed").size(), 1u);
        ASSERT_TRUE(programs_.WaitForRecordLine(program_, "ready")) << ReadTodaysLog();
        firstProcess = programs_.RecordedProcessId(program_);
        EXPECT_TRUE(PackagePrograms::IsRunning(firstProcess));
        launcher.Kill();
    }
    const std::wstring key = kPackagesKey + L"\\App.Prog";
    EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, key, L"Launch"), program_);
    EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, key, L"ShutdownEvent"), L"Fenwix-Test-Prog-Shutdown");
    EXPECT_EQ(ReadShortcut(Win32::JoinPath(UserProgramsFolder(), L"FenwixTest Apps\\App Prog.lnk")),
              ShortcutTo(program_));
    // Drops the report of the first installation; otherwise the single report expected at the end
    // would be two.
    TestService::Reset();
    ServePackage({L"App.Prog", L"2.0", L"app-prog-2.0"});
    ServeRequiredPackages({{L"App.Prog", L"2.0"}});

    const BackgroundProcess launcher(LauncherExecutablePath(), {});
    // The 1 stands for the start-up that the first launcher already completed; the wait is for the
    // one after it.
    ASSERT_TRUE(WaitForNormalModeStartUp(launcher, 1)) << ReadTodaysLog();

    EXPECT_EQ(LogLinesWith("[INFO] Updated 'App.Prog' to v2.0 (1 files updated, 2 unchanged)").size(), 1u)
        << ReadTodaysLog();
    // The record first still names the old process, so the test waits up to 20 seconds for a
    // different id before it looks at the new process.
    EXPECT_TRUE(WaitUntil([&] { return programs_.RecordedProcessId(program_) != firstProcess; }, 20000));
    const DWORD secondProcess = programs_.RecordedProcessId(program_);
    EXPECT_TRUE(PackagePrograms::IsRunning(secondProcess)) << "the new version runs";
    EXPECT_FALSE(PackagePrograms::IsRunning(firstProcess)) << "the old one was stopped before the update";
    // The update replaces files in place and leaves the program's record, so the old process's
    // entry can still be read.
    EXPECT_THAT(programs_.Record(program_), Contains("event")) << "stopped through its shutdown event";
    EXPECT_EQ(ReadBinaryFile(Win32::JoinPath(folder_, L"data\\version.txt")), "2.0\n");
    EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, key, L"Version"), L"2.0");
    const auto reports = TelemetryReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].value("operationType", ""), "package-update");
    EXPECT_EQ(reports[0].value("level", ""), "info");
}

}  // namespace
}  // namespace Fenwix::Launcher::Tests
