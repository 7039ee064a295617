#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "Install/InstallerTestSupport.h"
#include "Launcher/Configuration/LauncherPaths.h"
#include "Launcher/Cycle/PackageUpdater.h"
#include "Launcher/Folders/PackageFolders.h"
#include "Launcher/Models/InstallationType.h"
#include "Launcher/Payload/RegistryFileManager.h"
#include "Launcher/Win32/DirectoryTree.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/Registry.h"
#include "Support/PackagePrograms.h"
#include "Support/ShortcutTestSupport.h"

// The whole road of two packages through the real launcher: a first start that installs them, a
// normal mode that starts their programs, a slim update in place while a program runs, an update that
// fails and is rolled back, a removal by the service's list, and the uninstall of the launcher with a
// package still installed. Each step is checked on disk, in the registry, in the log and in the
// reports the service received.
namespace Fenwix::Launcher::Tests {
namespace {

using namespace UpdateFixtures;
using namespace InstallerSupport;
using nlohmann::json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
namespace Paths = Configuration::LauncherPaths;

const std::wstring kAlpha = L"Life.Alpha";
const std::wstring kBeta = L"Life.Beta";
const std::wstring kSettingsRoot = L"Software\\Fenwix Tests";

std::wstring SettingsKey(const std::wstring& packageId) {
    std::wstring name = packageId;
    std::replace(name.begin(), name.end(), L'.', L' ');
    return kSettingsRoot + L"\\" + name;
}
std::wstring Program(const std::wstring& packageId) {
    return Win32::JoinPath(TestPackageFolder(packageId), L"bin\\" + packageId + L".exe");
}
std::wstring ShutdownEvent(const std::wstring& packageId) { return L"Fenwix-" + packageId + L"-Shutdown"; }
std::wstring Shortcut(const std::wstring& packageId) {
    std::wstring name = packageId;
    std::replace(name.begin(), name.end(), L'.', L' ');
    return Win32::JoinPath(UserProgramsFolder(), L"FenwixTest Life\\" + name + L".lnk");
}
// Where the package's uninstall command records that it ran.
std::wstring UninstallRecord(const std::wstring& packageId) {
    return Win32::JoinPath(Win32::GetTempDirectory(), L"FenwixTest-" + packageId + L"-uninstalled.txt");
}
std::wstring LocalProductFolder() {
    return Win32::JoinPath(Win32::GetKnownFolderPath(FOLDERID_LocalAppData), L"Fenwix");
}

// Folders beside the launcher's own in every place it creates, writes or deletes in: the whole road
// must leave them as they are, the empty ones included (a parent clean-up removes empty folders).
std::vector<std::wstring> BystanderFolders() {
    const std::wstring name = L"FenwixTest Bystander";
    return {Win32::JoinPath(Win32::GetKnownFolderPath(FOLDERID_LocalAppData), name),
            Win32::JoinPath(Win32::GetKnownFolderPath(FOLDERID_ProgramData), name),
            Win32::JoinPath(Win32::GetTempDirectory(), name), Win32::JoinPath(UserProgramsFolder(), name)};
}

void PlantBystanders() {
    for (const auto& folder : BystanderFolders()) {
        WriteTextFile(Win32::JoinPath(folder, L"keep.txt"), "must stay");
        Win32::CreateDirectories(Win32::JoinPath(folder, L"Empty\\Deeper"));
    }
}

// Every file with its content and every folder of the bystanders.
std::vector<std::wstring> BystanderEntries() {
    std::vector<std::wstring> entries;
    for (const auto& folder : BystanderFolders()) {
        entries.push_back(folder);
        if (!Win32::DirectoryExists(folder)) {
            continue;
        }
        for (const auto& entry : Win32::ListDirectoryTree(folder)) {
            entries.push_back(entry.isDirectory ? entry.path : entry.path + L" = " + Widen(ReadBinaryFile(entry.path)));
        }
    }
    return entries;
}

// The package's files as installed, without the record its running program keeps beside itself.
Files PackageFiles(const std::wstring& packageId) {
    Files files = Snapshot(TestPackageFolder(packageId));
    std::erase_if(files, [](const auto& entry) { return entry.first.ends_with(L".record"); });
    return files;
}

std::vector<std::string> OperationTypes(const std::vector<json>& reports) {
    std::vector<std::string> types;
    for (const auto& report : reports) {
        types.push_back(report.value("operationType", ""));
    }
    return types;
}

std::string PackageOf(const json& report) {
    return report["packageInfo"].is_object() ? report["packageInfo"].value("packageId", "") : "";
}

// Every line the program's processes recorded after the start with that process id.
std::vector<std::string> RecordAfterStart(const PackagePrograms& programs, const std::wstring& program,
                                          DWORD processId) {
    const auto record = programs.Record(program);
    const auto start = std::find(record.begin(), record.end(), "pid=" + std::to_string(processId));
    return start == record.end() ? std::vector<std::string>{} : std::vector<std::string>(start + 1, record.end());
}

class LifecycleTest : public UpdateServiceTest {
protected:
    void SetUp() override {
        UpdateServiceTest::SetUp();
        ForgetTheTestsOwnTraces();
        for (const auto& id : {kAlpha, kBeta}) {
            programs_.Track(Program(id));
        }
    }
    void TearDown() override {
        programs_.Stop();
        ForgetTheTestsOwnTraces();
        UpdateServiceTest::TearDown();
    }

    static void ForgetTheTestsOwnTraces() {
        RemoveTestShortcuts();
        for (const auto& folder : BystanderFolders()) {
            DeleteTree(folder);
        }
        Win32::Registry::DeleteTree(HKEY_CURRENT_USER, kSettingsRoot);
        for (const auto& id : {kAlpha, kBeta}) {
            ::DeleteFileW(UninstallRecord(id).c_str());
            ::DeleteFileW((UninstallRecord(id) + L".program").c_str());
        }
    }

    // The service forgets what it heard and requires these fixtures, offering each.
    static void Publish(const std::vector<OfferedPackage>& offered) {
        TestService::Reset();
        std::vector<RequiredPackage> required;
        for (const auto& package : offered) {
            ServePackage(package);
            required.push_back({package.packageId, package.version});
        }
        ServeRequiredPackages(required);
    }

    // Runs a normal-mode launcher until its start-up has ended, checks, then ends it (its programs
    // stay): the launcher never ends by itself.
    template <class Check>
    void InNormalMode(Check&& check) {
        const BackgroundProcess launcher(LauncherExecutablePath(), {});
        ASSERT_TRUE(WaitForNormalModeStartUp(launcher, normalModeStartUps_)) << ReadTodaysLog();
        ++normalModeStartUps_;
        check();
        launcher.Kill();
    }

    void ExpectInstalled(const std::wstring& id, const std::wstring& version, const std::wstring& fixture) {
        SCOPED_TRACE(Narrow(id));
        const auto registration = Registration(id);
        ASSERT_TRUE(registration.has_value());
        EXPECT_EQ(registration->Version, version);
        EXPECT_EQ(registration->InstallDirectory, TestPackageFolder(id));
        EXPECT_EQ(registration->ManifestHash, ManifestHash(fixture));
        EXPECT_EQ(registration->Launch, Program(id));
        EXPECT_EQ(registration->ShutdownEvent, ShutdownEvent(id));
        EXPECT_EQ(registration->Uninstall, Win32::JoinPath(TestPackageFolder(id), L"bin\\uninst.exe") +
                                               L" /quiet %TEMP%\\FenwixTest-" + id + L"-uninstalled.txt");
        EXPECT_TRUE(Cycle::PackageUpdater::VerifyPackageIntegrity(*registration));
        EXPECT_EQ(PackageFiles(id), InstalledFiles(fixture));
        EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, SettingsKey(id), L"Version"), version);
        EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, SettingsKey(id), L"InstallDir"), TestPackageFolder(id));
        EXPECT_EQ(PayloadRecordVersions(id), std::vector<std::wstring>{version});
        EXPECT_EQ(ReadShortcut(Shortcut(id)), ShortcutTo(Program(id)));
    }

    void ExpectRemoved(const std::wstring& id) {
        SCOPED_TRACE(Narrow(id));
        EXPECT_FALSE(Registration(id).has_value());
        EXPECT_FALSE(Win32::DirectoryExists(TestPackageFolder(id)));
        EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, SettingsKey(id))) << "its settings are reverted";
        EXPECT_TRUE(PayloadRecordVersions(id).empty());
        EXPECT_FALSE(Win32::FileExists(Shortcut(id)));
        ASSERT_TRUE(Win32::FileExists(UninstallRecord(id))) << "its uninstall command ran";
        EXPECT_THAT(Win32::ReadFile(UninstallRecord(id)),
                    HasSubstr("\\bin\\uninst.exe\" /quiet %TEMP%\\FenwixTest-" + Narrow(id) + "-uninstalled.txt"));
    }

    // The program was stopped through its shutdown event (it ended by itself) and is not running. Its
    // record lies in its folder, which a removal deletes.
    // log: the run's log; none: today's.
    void ExpectStoppedThroughItsEvent(const std::wstring& id, DWORD processId,
                                      const std::optional<std::string>& log = std::nullopt) {
        SCOPED_TRACE(Narrow(id));
        if (Win32::DirectoryExists(TestPackageFolder(id))) {
            EXPECT_THAT(RecordAfterStart(programs_, Program(id), processId), Contains("event"));
        }
        ASSERT_TRUE(programs_.ExitCode(processId).has_value()) << "still running";
        EXPECT_EQ(*programs_.ExitCode(processId), 0u) << "it ended by itself, nothing was killed";
        const std::string stopped = "[INFO] Package '" + Narrow(id) + "' exited after shutdown event signal";
        if (log) {
            EXPECT_THAT(*log, HasSubstr(stopped + "\r\n"));
        } else {
            EXPECT_EQ(LogLinesWith(stopped).size(), 1u);
        }
    }

    // The program's latest start, running now; watched, so that its end can be read later.
    DWORD RunningProgram(const std::wstring& id, DWORD notThisOne = 0) {
        EXPECT_TRUE(WaitUntil(
            [&] {
                const DWORD latest = programs_.RecordedProcessId(Program(id));
                return latest != 0 && latest != notThisOne && PackagePrograms::IsRunning(latest);
            },
            20000))
            << Narrow(id) << " runs\n"
            << ReadTodaysLog();
        const DWORD processId = programs_.RecordedProcessId(Program(id));
        programs_.Watch(processId);
        return processId;
    }

    PackagePrograms programs_;
    std::size_t normalModeStartUps_ = 0;
};

TEST_F(LifecycleTest, FromTheFirstStartToTheUninstallEveryStepChangesWhatItShouldAndNothingElse) {
    PlantBystanders();
    const std::vector<std::wstring> bystanders = BystanderEntries();
    // 1. First start: nothing registered, so the service hears of it first; the update installs both.
    Publish({{kAlpha, L"1.0", L"life-alpha-1.0"}, {kBeta, L"1.0", L"life-beta-1.0"}});
    const ProcessResult firstStart = RunLauncher({L"--update"});
    ASSERT_EQ(firstStart.exitCode, 0u) << firstStart.output;
    EXPECT_THAT(SplitLines(firstStart.output), Contains("Updates complete: 2 installed")) << firstStart.output;
    ExpectInstalled(kAlpha, L"1.0", L"life-alpha-1.0");
    ExpectInstalled(kBeta, L"1.0", L"life-beta-1.0");
    EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, SettingsKey(kAlpha), L"Legacy"), L"from 1.0");
    EXPECT_TRUE(programs_.Record(Program(kAlpha)).empty()) << "update mode starts no program";
    {
        const auto reports = TelemetryReports();
        EXPECT_THAT(OperationTypes(reports), ElementsAre("first-startup", "package-install", "package-install"));
        for (const auto& report : reports) {
            EXPECT_EQ(report.value("level", ""), "info") << report.dump();
        }
        ASSERT_EQ(reports.size(), 3u);
        EXPECT_EQ(PackageOf(reports[1]), "Life.Alpha");
        EXPECT_EQ(PackageOf(reports[2]), "Life.Beta");
    }
    ASSERT_FALSE(HasFailure()) << ReadTodaysLog();

    // 2. Normal mode starts both programs in their folders and has nothing to report.
    Publish({{kAlpha, L"1.0", L"life-alpha-1.0"}, {kBeta, L"1.0", L"life-beta-1.0"}});
    DWORD alpha = 0;
    DWORD beta = 0;
    InNormalMode([&] {
        alpha = RunningProgram(kAlpha);
        beta = RunningProgram(kBeta);
        EXPECT_THAT(programs_.Record(Program(kAlpha)),
                    Contains("cwd=" + Narrow(Win32::GetDirectoryName(Program(kAlpha)))));
        EXPECT_EQ(LogLinesWith("[INFO] Started 'Life.Alpha' (PID: " + std::to_string(alpha) + ")").size(), 1u);
        EXPECT_EQ(LogLinesWith("[INFO] Started 'Life.Beta' (PID: " + std::to_string(beta) + ")").size(), 1u);
        EXPECT_TRUE(TelemetryReports().empty()) << "nothing to install, update or remove";
    });
    EXPECT_TRUE(PackagePrograms::IsRunning(alpha)) << "the programs outlive the launcher";
    ASSERT_FALSE(HasFailure()) << ReadTodaysLog();

    // 3. A slim update of Alpha while it runs: stopped through its event, its changed files and its
    //    settings replaced, started again; Beta untouched and still running.
    const Files betaFiles = PackageFiles(kBeta);
    Publish({{kAlpha, L"2.0", L"life-alpha-2.0", L"life-alpha-2.0-slim"}, {kBeta, L"1.0", L"life-beta-1.0"}});
    InNormalMode([&] {
        ExpectStoppedThroughItsEvent(kAlpha, alpha);
        alpha = RunningProgram(kAlpha, alpha);
        const std::string log = ReadTodaysLog();
        const auto stopped = log.find("[INFO] Package 'Life.Alpha' exited after shutdown event signal");
        const auto updated = log.find("[INFO] Updated 'Life.Alpha' to v2.0 (2 files updated, 3 unchanged)");
        const auto started = log.find("[INFO] Started 'Life.Alpha' (PID: " + std::to_string(alpha) + ")");
        ASSERT_NE(updated, std::string::npos) << log;
        EXPECT_LT(stopped, updated) << "stopped before its files are touched";
        EXPECT_LT(updated, started) << "started after";
        EXPECT_EQ(LogLinesWith("[INFO] Downloading 'Life.Alpha' v2.0 (slim) from ").size(), 1u);
        EXPECT_EQ(ArchiveRequestCount(L"life-alpha-2.0-slim"), 1);
        EXPECT_EQ(ArchiveRequestCount(L"life-alpha-2.0"), 0) << "the slim archive sufficed";
        const auto reports = TelemetryReports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].value("operationType", ""), "package-update");
        EXPECT_EQ(reports[0].value("level", ""), "info");
        EXPECT_EQ(reports[0]["packageInfo"].value("fromVersion", ""), "1.0");
        EXPECT_EQ(reports[0]["packageInfo"].value("toVersion", ""), "2.0");
    });
    ExpectInstalled(kAlpha, L"2.0", L"life-alpha-2.0");
    EXPECT_EQ(ReadBinaryFile(Win32::JoinPath(TestPackageFolder(kAlpha), L"data\\version.txt")), "2.0\n");
    EXPECT_FALSE(ReadRegistryString(HKEY_CURRENT_USER, SettingsKey(kAlpha), L"Legacy").has_value())
        << "the old version's settings were undone in the same transaction";
    EXPECT_EQ(PackageFiles(kBeta), betaFiles);
    EXPECT_TRUE(PackagePrograms::IsRunning(beta));
    ASSERT_FALSE(HasFailure()) << ReadTodaysLog();

    // 4. An update to 3.0 whose payload cannot be applied (its undo record cannot be written): the
    //    copied files are put back, 2.0 stays verified, registered, with its settings, and running.
    const Files alphaFiles = PackageFiles(kAlpha);
    const std::wstring blockedRecord = Win32::JoinPath(
        Folders::PackageFolders::PayloadRecordDirectory(kAlpha, L"3.0", Models::InstallationType::PerUser),
        L"settings.hkcu.reg.applied");
    Win32::CreateDirectories(blockedRecord);
    Publish({{kAlpha, L"3.0", L"life-alpha-3.0"}, {kBeta, L"1.0", L"life-beta-1.0"}});
    InNormalMode([&] {
        alpha = RunningProgram(kAlpha, alpha);
        const auto reports = TelemetryReports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].value("operationType", ""), "package-update");
        EXPECT_EQ(reports[0].value("level", ""), "error") << "no failure reported as success";
        EXPECT_EQ(IssueTypes(reports[0]),
                  (std::vector<std::string>{"registry-application-failed", "package-installation-failed"}));
        EXPECT_EQ(LogLinesWith("[INFO] Restored 2 file(s) from backup").size(), 1u) << ReadTodaysLog();
        EXPECT_EQ(
            LogLinesWith("[INFO] Starting the installed version of 'Life.Alpha' again after the failed update").size(),
            1u);
        EXPECT_TRUE(LogLinesWith("[INFO] Updated 'Life.Alpha' to v3.0").empty());
    });
    DeleteTree(Win32::GetDirectoryName(Win32::GetDirectoryName(blockedRecord)));
    ExpectInstalled(kAlpha, L"2.0", L"life-alpha-2.0");
    EXPECT_EQ(PackageFiles(kAlpha), alphaFiles);
    for (const auto& name : EntryNames(PackageTempFolder(kAlpha))) {
        EXPECT_FALSE(name.starts_with(L"backup-")) << "the backup went with the rollback";
    }
    EXPECT_TRUE(PackagePrograms::IsRunning(beta));
    ASSERT_FALSE(HasFailure()) << ReadTodaysLog();

    // 5. The service no longer lists Beta: its program stopped, shortcut, settings, registration and
    //    folder gone, its uninstall command run; Alpha untouched and running.
    Publish({{kAlpha, L"2.0", L"life-alpha-2.0"}});
    InNormalMode([&] {
        ExpectStoppedThroughItsEvent(kBeta, beta);
        EXPECT_EQ(LogLinesWith("[INFO] Package 'Life.Beta' uninstalled").size(), 1u);
        const auto reports = TelemetryReports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].value("operationType", ""), "package-removal");
        EXPECT_EQ(reports[0].value("level", ""), "info");
        EXPECT_EQ(PackageOf(reports[0]), "Life.Beta");
        EXPECT_TRUE(IssueTypes(reports[0]).empty());
    });
    ExpectRemoved(kBeta);
    ExpectInstalled(kAlpha, L"2.0", L"life-alpha-2.0");
    EXPECT_TRUE(PackagePrograms::IsRunning(alpha));
    EXPECT_FALSE(Win32::FileExists(UninstallRecord(kAlpha)));
    ASSERT_FALSE(HasFailure()) << ReadTodaysLog();

    // 6. Uninstall mode with Alpha still installed and running: nothing of the launcher is left but
    //    this run's own log in the temporary folder.
    TestService::Reset();
    const ProcessResult uninstall = RunLauncher({}, LaunchOptions{L"Uninstall.exe", std::nullopt, 120000});
    ASSERT_FALSE(uninstall.timedOut);
    EXPECT_EQ(uninstall.exitCode, 0u) << uninstall.output;
    const std::vector<std::wstring> left = ListFiles(Paths::TempApplicationDirectory());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_THAT(Narrow(left[0]), StartsWith("uninstall-launcher-"));
    EXPECT_THAT(ListFiles(Win32::GetDirectoryName(Paths::TempApplicationDirectory())),
                ElementsAre(L"Launcher\\" + left[0]));
    const std::string log = Win32::ReadFile(Win32::JoinPath(Paths::TempApplicationDirectory(), left[0]));
    ExpectStoppedThroughItsEvent(kAlpha, alpha, log);
    ExpectRemoved(kAlpha);
    EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, kSettingsRoot)) << "no key of a package is left";
    EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, L"SOFTWARE\\Fenwix"));
    EXPECT_FALSE(Win32::DirectoryExists(LocalProductFolder())) << "packages, logs and records gone";
    // The shortcuts' folder stays, empty: it may be a vendor's folder shared with other programs.
    EXPECT_TRUE(EntryNames(Win32::GetDirectoryName(Shortcut(kAlpha))).empty());
    EXPECT_THAT(log, HasSubstr("[INFO] Found 1 packages to remove\r\n"));
    EXPECT_THAT(log, HasSubstr("[INFO] Removing package 'Life.Alpha'\r\n"));
    EXPECT_THAT(log, Not(HasSubstr("[ERROR]")));
    const auto reports = TelemetryReports();
    EXPECT_THAT(OperationTypes(reports), ElementsAre("package-removal", "package-removal", "launcher-uninstall"));
    for (const auto& report : reports) {
        EXPECT_EQ(report.value("level", ""), "info") << report.dump();
    }
    EXPECT_EQ(BystanderEntries(), bystanders) << "nothing beside the launcher's own folders is touched";
}

}  // namespace
}  // namespace Fenwix::Launcher::Tests
