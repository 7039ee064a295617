#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Launcher/Configuration/LauncherPaths.h"
#include "Launcher/Packages/PackageUpdater.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Packages/InstallerTestSupport.h"
#include "Support/PackagePrograms.h"
#include "Support/ShortcutTestSupport.h"

namespace Fenwix::Launcher::Tests {
namespace {

using namespace UpdateFixtures;
using namespace InstallerSupport;
using ::testing::Contains;
using ::testing::ElementsAre;

bool HasLine(const std::string& output, const std::string& line) {
    const auto lines = SplitLines(output);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool IsBelow(const std::wstring& path, const std::wstring& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == L'\\';
}

// Every file of the launcher's own folders and of the test packages' root that does not belong to
// App.One (its installation, its temporary folder, its payload records) or to the logs, with its bytes.
Files OutsideAppOne() {
    const std::wstring local = Win32::GetKnownFolderPath(FOLDERID_LocalAppData);
    const std::vector<std::wstring> own = {
        TestPackageFolder(L"App.One"),
        PackageTempFolder(L"App.One"),
        Win32::JoinPath(local, L"Fenwix\\Launcher\\Packages\\App.One"),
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

// --- A launcher ended in the middle of an in-place update, then run again ---

struct InterruptionCase {
    std::string name;
    // The interrupted launcher's step and count (tests/Tools/InterruptedLauncher.cpp).
    std::wstring step;
    std::wstring count;
};

class InterruptedUpdate : public UpdateServiceTest, public ::testing::WithParamInterface<InterruptionCase> {
protected:
    const std::wstring folder_ = TestPackageFolder(L"App.One");
};

TEST_P(InterruptedUpdate, TheNextRunEndsWithTheVerifiedRequiredVersionAndNothingElseChanged) {
    ServePackage({L"App.One", L"1.0", L"app-one-1.0"});
    ServeRequiredPackages({{L"App.One", L"1.0"}});
    ASSERT_EQ(RunLauncher({L"--update"}).exitCode, 0u);
    const Files versionOne = Snapshot(folder_);
    ASSERT_EQ(versionOne, InstalledFiles(L"app-one-1.0"));
    const Files outsideBefore = OutsideAppOne();
    TestService::Reset();
    ServePackage({L"App.One", L"2.0", L"app-one-2.0"});
    ServeRequiredPackages({{L"App.One", L"2.0"}});

    const ProcessResult interrupted = RunProcess(Win32::JoinPath(TestBinaryDirectory(), L"InterruptedLauncher.exe"),
                                                 {GetParam().step, GetParam().count, L"--update"}, 120000);

    ASSERT_EQ(interrupted.exitCode, 99u) << "ended at the chosen point\n" << interrupted.output;
    EXPECT_EQ(Registration(L"App.One").value_or(Packages::Models::InstalledPackage{}).Version, L"1.0");
    if (GetParam().step == L"backup" || GetParam().step == L"registry") {
        EXPECT_EQ(Snapshot(folder_), versionOne) << "a backup only reads the installation, and the payload's "
                                                    "commit comes before any file is replaced";
    } else {
        EXPECT_NE(Snapshot(folder_), versionOne) << "the interruption came after files were replaced";
    }

    const ProcessResult second = RunLauncher({L"--update"});

    EXPECT_EQ(second.exitCode, 0u) << second.output;
    EXPECT_TRUE(HasLine(second.output, "Updates complete: 1 updated")) << second.output;
    const auto registration = Registration(L"App.One");
    ASSERT_TRUE(registration.has_value());
    EXPECT_EQ(registration->Version, L"2.0");
    EXPECT_EQ(registration->ManifestHash, ManifestHash(L"app-one-2.0"));
    EXPECT_TRUE(Packages::PackageUpdater::VerifyPackageIntegrity(*registration));
    EXPECT_EQ(Snapshot(folder_), InstalledFiles(L"app-one-2.0"));
    EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, kAppOneSettingsKey, L"Version"), L"2.0");
    EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, kAppOneSettingsKey, L"InstallDir"), folder_);
    EXPECT_EQ(PayloadRecordVersions(L"App.One"), std::vector<std::wstring>{L"2.0"});
    EXPECT_EQ(ReadRegistrySubKeys(HKEY_CURRENT_USER, kPackagesKey), std::vector<std::wstring>{L"App.One"});
    EXPECT_EQ(OutsideAppOne(), outsideBefore);
    // Only a backup of the interrupted run may be left, inside the package's temporary folder.
    for (const auto& name : EntryNames(PackageTempFolder(L"App.One"))) {
        EXPECT_TRUE(name.starts_with(L"backup-")) << Narrow(name);
    }
    const auto reports = TelemetryReports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().value("operationType", ""), "package-update");
    EXPECT_NE(reports.back().value("level", ""), "error");
}

INSTANTIATE_TEST_SUITE_P(Points, InterruptedUpdate,
                         ::testing::Values(InterruptionCase{"DuringTheBackup", L"backup", L"1"},
                                           InterruptionCase{"DuringTheCopy", L"copy", L"1"},
                                           InterruptionCase{"AfterTheManifestCopy", L"manifest", L"1"},
                                           InterruptionCase{"DuringTheRegistryCommit", L"registry", L"0"}),
                         [](const auto& info) { return info.param.name; });

// --- Normal mode: installed, started, then updated in place and started again ---

class NormalModeInstallTest : public UpdateServiceTest {
protected:
    void TearDown() override {
        programs_.Stop();
        RemoveTestShortcuts();
        UpdateServiceTest::TearDown();
    }

    PackagePrograms programs_;
    const std::wstring folder_ = TestPackageFolder(L"App.Prog");
    const std::wstring program_ = Win32::JoinPath(folder_, L"bin\\App.Prog.exe");
};

TEST_F(NormalModeInstallTest, InstallsRegistersAndStartsTheProgramThenUpdatesItInPlace) {
    programs_.Track(program_);
    ServePackage({L"App.Prog", L"1.0", L"app-prog-1.0"});
    ServeRequiredPackages({{L"App.Prog", L"1.0"}});
    DWORD firstProcess = 0;
    {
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
    TestService::Reset();
    ServePackage({L"App.Prog", L"2.0", L"app-prog-2.0"});
    ServeRequiredPackages({{L"App.Prog", L"2.0"}});

    const BackgroundProcess launcher(LauncherExecutablePath(), {});
    ASSERT_TRUE(WaitForNormalModeStartUp(launcher, 1)) << ReadTodaysLog();

    EXPECT_EQ(LogLinesWith("[INFO] Updated 'App.Prog' to v2.0 (1 files updated, 2 unchanged)").size(), 1u)
        << ReadTodaysLog();
    EXPECT_TRUE(WaitUntil([&] { return programs_.RecordedProcessId(program_) != firstProcess; }, 20000));
    const DWORD secondProcess = programs_.RecordedProcessId(program_);
    EXPECT_TRUE(PackagePrograms::IsRunning(secondProcess)) << "the new version runs";
    EXPECT_FALSE(PackagePrograms::IsRunning(firstProcess)) << "the old one was stopped before the update";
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
