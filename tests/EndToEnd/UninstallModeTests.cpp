#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "Fixtures/UpdateFixtures.h"
#include "Launcher/Configuration/LauncherPaths.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/Handles.h"
#include "Registry/RegistryTestSupport.h"
#include "Support/LauncherServiceTest.h"

namespace Fenwix::Launcher::Tests {
namespace {

using nlohmann::json;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace UpdateFixtures;
namespace Paths = Configuration::LauncherPaths;

// The launcher's key lies below this one, which is removed only once it is empty. Its absence
// therefore proves that nothing was left beneath it.
const std::wstring kParentKey = L"SOFTWARE\\Fenwix";
// The Local prefix limits the name to one session, so the launcher and an uninstaller started in
// the same session meet on the same object.
constexpr wchar_t kMutexName[] = L"Local\\FenwixLauncher";

std::wstring LocalProductFolder() {
    return Win32::JoinPath(Win32::GetKnownFolderPath(FOLDERID_LocalAppData), L"Fenwix");
}
std::wstring TempProductFolder() { return Win32::JoinPath(Win32::GetTempDirectory(), L"Fenwix"); }

// Every run's log in the launcher's temporary folder, oldest name first, as one text.
std::string UninstallLog() {
    std::string text;
    const std::wstring folder = Paths::TempApplicationDirectory();
    // Gives an empty text while the folder does not exist yet, so the text can be polled while an
    // uninstaller is still starting.
    if (Win32::DirectoryExists(folder)) {
        for (const auto& entry : Win32::ListDirectory(folder, L"uninstall-launcher-*.log")) {
            text += Win32::ReadFile(Win32::JoinPath(folder, entry.name));
        }
    }
    return text;
}

// Builds a complete log line: Line("INFO", "Found 2 packages to remove") gives "[INFO] Found 2
// packages to remove" and the line break. The ending keeps a message from matching as the mere
// beginning of a longer one.
std::string Line(const std::string& level, const std::string& message) { return "[" + level + "] " + message + "\r\n"; }

std::vector<std::string> OperationTypes(const std::vector<json>& reports) {
    std::vector<std::string> types;
    for (const auto& report : reports) {
        types.push_back(report.value("operationType", ""));
    }
    return types;
}

// The removal reports of one package, in the order sent.
std::vector<json> RemovalReports(const std::string& packageId) {
    std::vector<json> reports;
    for (auto& report : TelemetryReports()) {
        // The operation is compared first, because packageInfo is null in the launcher-uninstall
        // report and has no packageId to look at.
        if (report["operationType"] == "package-removal" && report["packageInfo"]["packageId"] == packageId) {
            reports.push_back(std::move(report));
        }
    }
    return reports;
}

// Empty when no run has reported yet, which the callers assert on before they look inside. A
// second report fails the test, since a run may send one at most.
std::optional<json> UninstallReport() {
    std::optional<json> found;
    for (auto& report : TelemetryReports()) {
        if (report["operationType"] == "launcher-uninstall") {
            EXPECT_FALSE(found.has_value()) << "one launcher-uninstall report per run";
            found = std::move(report);
        }
    }
    return found;
}

// Opens the mutex without waiting for it, so it tells that the object exists, not who owns it. The
// handle closes again at once and does not keep the object alive. An object of another kind under
// the same name counts as no mutex.
bool MutexExists() { return Win32::UniqueHandle(::OpenMutexW(SYNCHRONIZE, FALSE, kMutexName)).valid(); }

class UninstallModeTest : public UpdateServiceTest {
protected:
    // The mode follows from the program's file name: started as Uninstall.exe, the launcher
    // uninstalls even without arguments.
    static ProcessResult RunUninstaller(const std::vector<std::wstring>& arguments = {}) {
        return RunLauncher(arguments, LaunchOptions{L"Uninstall.exe", std::nullopt, 120000});
    }

    // A launcher's traces that every run below either removes or must leave alone.
    static void LeaveTraces() {
        // One trace in the registry and one on disk, so a run that clears only one of the two
        // places is noticed.
        WriteRegistryString(HKEY_CURRENT_USER, kLauncherKey, L"CustomerId", L"customer-1");
        WriteTextFile(Win32::JoinPath(Paths::LogPerUserDirectory(), L"launcher-2026-01-05.log"), "an old day\r\n");
    }
    // Used where a run must stop before it removes anything, or while it is still waiting.
    static void ExpectTracesKept() {
        EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, kLauncherKey, L"CustomerId"), L"customer-1");
        EXPECT_TRUE(Win32::FileExists(Win32::JoinPath(Paths::LogPerUserDirectory(), L"launcher-2026-01-05.log")));
    }

    // One case of a table: no state but the service's address, the traces and, when asked, the
    // machine's VirtualizedMode setting.
    static void StartCase(bool virtualizedMode) {
        // The cases of a table share one test and so get no fresh SetUp. Clearing first drops the
        // previous case's settings, such as VirtualizedMode, and the traces are written last so
        // that the clearing cannot take them away.
        ClearLauncherState();
        TestService::Reset();
        PointApiBaseUriToService();
        if (virtualizedMode) {
            SetMachineSetting(L"VirtualizedMode", 1);
        }
        LeaveTraces();
    }

    // A copy of a test tool in a folder of the test's own.
    std::wstring Tool(const std::wstring& name) {
        const std::wstring copy = scratch_.File(name);
        // An existing copy is overwritten, so a table of cases can ask for the same tool again and
        // again. EXPECT is used because the function returns a value, which ASSERT does not allow.
        EXPECT_TRUE(::CopyFileW(Win32::JoinPath(TestBinaryDirectory(), name).c_str(), copy.c_str(), FALSE));
        return copy;
    }
    std::wstring ScratchFile(const std::wstring& name) const { return scratch_.File(name); }

private:
    TemporaryDirectory scratch_;
};

TEST_F(UninstallModeTest, RemovesEveryPackageAndEveryTraceAndReportsEachRemovalTwice) {
    LeaveTraces();
    const std::wstring record = ScratchFile(L"uninstall-command.txt");
    // The uninstall command gets the record's path as its argument, in quotes in case it contains
    // spaces. The file appearing there is the proof that the command ran.
    RegisterPackage(L"App.One", L"1.0", Win32::JoinPath(LocalProductFolder(), L"Packages\\App.One"), L"",
                    Tool(L"UninstallCommandProbe.exe") + L" /S \"" + record + L"\"");
    // Registered with a folder but no Version value, to see that such a package is still found,
    // removed and reported.
    WriteRegistryString(HKEY_CURRENT_USER, kPackagesKey + L"\\App.NoVersion", L"InstallDirectory",
                        Win32::JoinPath(LocalProductFolder(), L"Packages\\App.NoVersion"));
    // Empty folders inside each other: the outer ones become empty only after the inner ones are
    // gone, so the clean-up has to work from the deepest upwards.
    Win32::CreateDirectories(Win32::JoinPath(LocalProductFolder(), L"Launcher\\Cache\\Empty\\Deeper"));
    // An older log has the same name pattern as the one the run is writing, and only the older one
    // may go.
    WriteTextFile(Win32::JoinPath(Paths::TempApplicationDirectory(), L"uninstall-launcher-2026-01-05-10-00.log"),
                  "an older uninstall\r\n");
    WriteTextFile(Win32::JoinPath(Paths::TempPackageDirectory(), L"App.One-1.0\\payload.bin"), "cached");
    WriteTextFile(Win32::JoinPath(TempProductFolder(), L"Other\\Deeper\\left.txt"), "temporary");
    WriteRegistryDword(HKEY_LOCAL_MACHINE, kLauncherKey, L"DisableStartForUsers", 1);
    // Started from inside the temporary folder it cleans, as an updater might leave it.
    const std::wstring uninstaller = Win32::JoinPath(TempProductFolder(), L"Setup\\Uninstall.exe");
    Win32::CreateDirectories(Win32::GetDirectoryName(uninstaller));
    ASSERT_TRUE(::CopyFileW(LauncherExecutablePath().c_str(), uninstaller.c_str(), FALSE));

    // Started directly from its own path rather than through RunUninstaller, because the place it
    // runs from is part of the test. Windows keeps the file of a running program, so this one must
    // survive its own clean-up.
    const ProcessResult run = RunProcess(uninstaller, {}, 120000);

    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u) << UninstallLog();
    // Packages: the uninstall command ran, the registrations are gone.
    EXPECT_TRUE(Win32::FileExists(record));
    EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, kParentKey));
    EXPECT_FALSE(Win32::DirectoryExists(LocalProductFolder()));
    // The machine's settings stay.
    EXPECT_EQ(ReadRegistryDword(HKEY_LOCAL_MACHINE, kLauncherKey, L"DisableStartForUsers"), 1u);
    EXPECT_TRUE(ReadRegistryString(HKEY_LOCAL_MACHINE, kLauncherKey, L"ApiBaseUri").has_value());
    // The temporary root stays with the running program and this run's log only.
    std::vector<std::wstring> left = ListFiles(TempProductFolder());
    // Sorting fixes the positions checked below: the path starting with "Launcher" comes before
    // the one starting with "Setup".
    std::sort(left.begin(), left.end());
    // Stops the test if the count is wrong, since both entries are then read by index.
    ASSERT_EQ(left.size(), 2u) << Narrow(left.empty() ? L"" : left[0]);
    EXPECT_THAT(Narrow(left[0]),
                AllOf(StartsWith("Launcher\\uninstall-launcher-"), Not(HasSubstr("2026-01-05-10-00"))));
    EXPECT_EQ(left[1], L"Setup\\Uninstall.exe");

    const std::string log = UninstallLog();
    EXPECT_THAT(log, HasSubstr(Line("INFO", "Starting launcher in uninstall mode")));
    EXPECT_THAT(log, HasSubstr(Line("INFO", "Launcher version: 1.0.0.30")));
    EXPECT_THAT(log,
                HasSubstr(Line("INFO", "Uninstall log location '" + Narrow(Paths::TempApplicationDirectory()) + "'")));
    EXPECT_THAT(log, HasSubstr(Line("INFO", "Command line: " + Narrow(uninstaller))));
    EXPECT_THAT(log, HasSubstr(Line("INFO", "VirtualizedMode: False, IsAdmin: True")));
    EXPECT_THAT(log, HasSubstr(Line("INFO", "Acquiring launcher mutex...")));
    EXPECT_THAT(log, HasSubstr(Line("INFO", "Mutex acquired, proceeding with uninstall")));
    EXPECT_THAT(log, HasSubstr(Line("INFO", "Found 2 packages to remove")));
    EXPECT_THAT(log, HasSubstr(Line("INFO", "Removing package 'App.One'")));
    EXPECT_THAT(
        log, HasSubstr(Line("INFO", "Removed Launcher Logs directory '" + Narrow(Paths::LogPerUserDirectory()) + "'")));
    EXPECT_THAT(log, HasSubstr(Line("INFO", "Removed Launcher registry key 'HKCU\\SOFTWARE\\Fenwix\\Launcher'")));
    // The path is logged relative to the product folder, with a leading backslash.
    EXPECT_THAT(log, HasSubstr(Line("INFO", "Removed empty subdirectory '\\Launcher\\Cache\\Empty\\Deeper'")));
    EXPECT_THAT(log, HasSubstr(Line("INFO", "Removed empty subdirectory '\\Launcher'")));
    EXPECT_THAT(log, HasSubstr(Line("INFO", "Removed empty parent directory '" + Narrow(LocalProductFolder()) + "'")));
    EXPECT_THAT(log, HasSubstr(Line("INFO", "Removed empty parent registry key 'HKCU\\SOFTWARE\\Fenwix'")));
    EXPECT_THAT(log, HasSubstr("[INFO] Uninstall completed in "));
    // A run in which all went well must not warn at all, not even about the package without a
    // version.
    EXPECT_THAT(log, Not(HasSubstr("[WARNING]")));
    EXPECT_THAT(log, Not(HasSubstr("[ERROR]")));

    // Each package twice (the removal's own report, then the uninstaller's), the run last.
    EXPECT_THAT(OperationTypes(TelemetryReports()), ElementsAre("package-removal", "package-removal", "package-removal",
                                                                "package-removal", "launcher-uninstall"));
    for (const std::string id : {"App.One", "App.NoVersion"}) {
        const auto reports = RemovalReports(id);
        ASSERT_EQ(reports.size(), 2u) << id;
        for (const auto& report : reports) {
            EXPECT_EQ(report["level"], "info") << id;
            EXPECT_EQ(report["packageInfo"]["packageOperationType"], "removal") << id;
        }
    }
    // Index 1 is the uninstaller's own report, which follows the one sent by the removal itself.
    const json one = RemovalReports("App.One")[1]["packageInfo"];
    EXPECT_EQ(one["toVersion"], "1.0");
    EXPECT_EQ(one["fromVersion"], "1.0");
    const json noVersion = RemovalReports("App.NoVersion")[1]["packageInfo"];
    // A missing version shows up in two forms: an empty text as toVersion, but null as
    // fromVersion.
    EXPECT_EQ(noVersion["toVersion"], "");
    EXPECT_TRUE(noVersion["fromVersion"].is_null());
    const auto uninstall = UninstallReport();
    ASSERT_TRUE(uninstall.has_value());
    EXPECT_EQ((*uninstall)["level"], "info");
    EXPECT_TRUE((*uninstall)["errorMessage"].is_null());
    EXPECT_TRUE((*uninstall)["packageInfo"].is_null());
}

TEST_F(UninstallModeTest, APackageRemovedWithIssuesOfItsOwnIsAWarningButNotAFailedRun) {
    // The registered command names a program that does not exist, so it cannot be started. The
    // package can still be unregistered, which makes this an issue and not a failed removal.
    RegisterPackage(L"App.One", L"2.0", ScratchFile(L"App.One"), L"", ScratchFile(L"App.One\\missing.exe") + L" /S");

    const ProcessResult run = RunUninstaller();

    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u) << UninstallLog();
    EXPECT_THAT(UninstallLog(), HasSubstr(Line("WARNING",
                                               "Package 'App.One' removed with issues: Package uninstall "
                                               "command failed")));
    const auto reports = RemovalReports("App.One");
    ASSERT_EQ(reports.size(), 2u);
    for (const auto& report : reports) {
        EXPECT_EQ(report["level"], "warn");
        EXPECT_EQ(IssueTypes(report), std::vector<std::string>{"uninstall-command-failed"});
    }
    const auto uninstall = UninstallReport();
    ASSERT_TRUE(uninstall.has_value());
    // The package's warnings do not rise to the run: its own report stays at "info", in line with
    // exit code 0.
    EXPECT_EQ((*uninstall)["level"], "info");
    EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, kParentKey));
}

TEST_F(UninstallModeTest, APackageThatCannotBeUnregisteredFailsTheRunAndKeepsItsRegistration) {
    RegisterPackage(L"App.Locked", L"1.0", ScratchFile(L"App.Locked"));
    // A second, healthy package shows that one failure does not keep the others from being
    // removed.
    RegisterPackage(L"App.Good", L"3.1", ScratchFile(L"App.Good"));
    // The inaccessible subkey keeps its parent, the package's registration, from being deleted. It
    // must stay in scope until the checks are done, so the key is held for the whole run.
    const InaccessibleRegistryKey held(HKEY_CURRENT_USER, kPackagesKey + L"\\App.Locked\\Held");

    const ProcessResult run = RunUninstaller();

    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 1u) << UninstallLog();
    // Nothing lost: the registration that could not go stays for another run.
    EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, kPackagesKey + L"\\App.Locked", L"Version"), L"1.0");
    EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, kPackagesKey + L"\\App.Good"));
    const std::string log = UninstallLog();
    EXPECT_THAT(log, HasSubstr(Line("WARNING", "Failed to remove package 'App.Locked'")));
    EXPECT_THAT(log, HasSubstr("[WARNING] Cannot delete 'HKCU\\SOFTWARE\\Fenwix\\Launcher': "));
    // The one subkey left is Launcher, which still holds the registration of App.Locked, so the
    // parent has to stay as well.
    EXPECT_THAT(log, HasSubstr(Line("INFO",
                                    "Parent registry key not empty, preserving 'HKCU\\SOFTWARE\\Fenwix' (found "
                                    "1 subkeys)")));
    // No failure reported as success.
    const auto locked = RemovalReports("App.Locked");
    ASSERT_EQ(locked.size(), 2u);
    EXPECT_EQ(locked[0]["level"], "error");
    EXPECT_EQ(IssueTypes(locked[0]), std::vector<std::string>{"package-uninstallation-failed"});
    EXPECT_EQ(locked[1]["level"], "warn");
    // The second report repeats the issue found by the removal and adds the uninstaller's own, so
    // its list has two entries where the first report has one.
    EXPECT_EQ(IssueTypes(locked[1]),
              (std::vector<std::string>{"package-uninstallation-failed", "package-removal-failed"}));
    EXPECT_EQ(locked[1]["errorDetails"][1]["message"], "Package 'App.Locked' removal failed");
    const auto good = RemovalReports("App.Good");
    ASSERT_EQ(good.size(), 2u);
    EXPECT_EQ(good[1]["level"], "info");
    const auto uninstall = UninstallReport();
    ASSERT_TRUE(uninstall.has_value());
    EXPECT_EQ((*uninstall)["level"], "warn");
    // One failed package has two effects on the run: the package itself, and the launcher's key
    // that cannot go while the registration is inside it.
    EXPECT_EQ(IssueTypes(*uninstall),
              (std::vector<std::string>{"package-removal-failed", "launcher-registry-removal-failed"}));
    // The report's message joins the messages of its issues with a comma, in the order in which
    // they arose.
    EXPECT_THAT((*uninstall)["errorMessage"].get<std::string>(),
                HasSubstr("Package 'App.Locked' removal failed, Cannot delete 'HKCU\\SOFTWARE\\Fenwix\\Launcher': "));
}

TEST_F(UninstallModeTest, AHeldLogFileKeepsTheLogFolderAndFailsTheRun) {
    LeaveTraces();
    const std::wstring heldPath = Win32::JoinPath(Paths::LogPerUserDirectory(), L"launcher-2026-02-01.log");
    WriteTextFile(heldPath, "held by a log viewer\r\n");
    // The sharing flags allow reading and writing but leave out FILE_SHARE_DELETE, so deleting the
    // file fails with a sharing violation for as long as this handle is open.
    const Win32::UniqueHandle held(::CreateFileW(heldPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held.valid());

    const ProcessResult run = RunUninstaller();

    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 1u) << UninstallLog();
    EXPECT_TRUE(Win32::FileExists(heldPath));
    EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, kParentKey)) << "the steps after the failed one still run";
    // The same text is expected twice: as a warning in the log and, unchanged, as the error
    // message of the report.
    const std::string message = "Cannot delete '" + Narrow(Paths::LogPerUserDirectory()) +
                                "': IOException: The process cannot access the file '" + Narrow(heldPath) +
                                "' because it is being used by another process.";
    const std::string log = UninstallLog();
    EXPECT_THAT(log, HasSubstr(Line("WARNING", message)));
    // A consequence of the held file: its folder stays, so the product folder above it is not
    // empty and is kept too.
    EXPECT_THAT(
        log, HasSubstr(Line("INFO", "Parent directory not empty, preserving '" + Narrow(LocalProductFolder()) + "'")));
    const auto uninstall = UninstallReport();
    ASSERT_TRUE(uninstall.has_value());
    EXPECT_EQ((*uninstall)["level"], "warn");
    EXPECT_EQ(IssueTypes(*uninstall), std::vector<std::string>{"launcher-logs-removal-failed"});
    EXPECT_EQ((*uninstall)["errorMessage"], message);
}

TEST_F(UninstallModeTest, WaitsForTheSessionsLauncherAndGoesOnWhenItIsEndedByForce) {
    LeaveTraces();
    const BackgroundProcess launcher(LauncherExecutablePath(), {});
    // The uninstaller may start only after this. If the mutex did not exist yet, it could take it
    // at once and there would be nothing to wait for.
    ASSERT_TRUE(WaitUntil(MutexExists, 60000)) << "the normal-mode launcher holds the session's mutex";
    const std::wstring copy = ScratchFile(L"Uninstall.exe");
    ASSERT_TRUE(::CopyFileW(LauncherExecutablePath().c_str(), copy.c_str(), FALSE));
    const BackgroundProcess uninstaller(copy, {});

    // Waits until the uninstaller has reached the mutex, so that the pause below measures its
    // waiting and not a slow start.
    ASSERT_TRUE(
        WaitUntil([] { return UninstallLog().find("Acquiring launcher mutex...") != std::string::npos; }, 60000));
    EXPECT_FALSE(uninstaller.WaitForExit(2000)) << "it waits while the launcher runs";
    ExpectTracesKept();
    // Killing the owner leaves the mutex abandoned. Windows then hands it to the waiting process
    // together with a notice of that, which the uninstaller must log as a warning and not treat as
    // an error.
    launcher.Kill();

    const std::optional<DWORD> exitCode = uninstaller.WaitForExit(60000);
    ASSERT_TRUE(exitCode.has_value());
    EXPECT_EQ(*exitCode, 0u) << UninstallLog();
    EXPECT_THAT(UninstallLog(),
                HasSubstr(Line("WARNING", "Launcher terminated abnormally, continuing with uninstall")));
    EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, kParentKey));
    EXPECT_FALSE(Win32::DirectoryExists(Paths::LogPerUserDirectory()));
    EXPECT_TRUE(UninstallReport().has_value());
    // A named mutex disappears with its last open handle, so this also shows that no process still
    // holds one.
    EXPECT_FALSE(MutexExists()) << "released and closed at the end";
}

TEST_F(UninstallModeTest, AMutexNameTakenByAnotherObjectRemovesNothingAndReportsNothing) {
    LeaveTraces();
    // Events and mutexes share one namespace for their names. While this event exists, a mutex of
    // the same name can be neither created nor opened, so the uninstaller cannot get its lock.
    const Win32::UniqueHandle squatter(::CreateEventW(nullptr, TRUE, FALSE, kMutexName));
    ASSERT_TRUE(squatter.valid());

    const ProcessResult run = RunUninstaller();

    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 1u);
    ExpectTracesKept();
    const std::string log = UninstallLog();
    EXPECT_THAT(log, HasSubstr("[ERROR] Failed to acquire launcher mutex: Win32ContextException: "));
    // The packages are counted only under the mutex, so a line starting with "Found " would mean
    // that the run went on without it.
    EXPECT_THAT(log, Not(HasSubstr("Found ")));
    // The mutex was never acquired, so there must be no attempt to release it either.
    EXPECT_THAT(log, Not(HasSubstr("Error releasing mutex")));
    EXPECT_TRUE(TelemetryReports().empty());
}

TEST_F(UninstallModeTest, AnUninstallEndedMidwayLosesNothingAndTheNextRunFinishes) {
    LeaveTraces();
    const std::wstring marker = ScratchFile(L"hang-marker.txt");
    // The command writes its process ID to the marker and then hangs, which stops the uninstaller
    // in the middle of a package. With the marker already there, it ends normally in the next run.
    RegisterPackage(L"App.Hang", L"1.0", ScratchFile(L"App.Hang"), L"",
                    Tool(L"HangOnceProgram.exe") + L" \"" + marker + L"\"");
    const std::wstring copy = ScratchFile(L"Uninstall.exe");
    ASSERT_TRUE(::CopyFileW(LauncherExecutablePath().c_str(), copy.c_str(), FALSE));
    {
        const BackgroundProcess uninstaller(copy, {});
        // The file exists a moment before its content does, so the wait goes on until there is a
        // process ID to read; std::stoul would throw on an empty text.
        ASSERT_TRUE(WaitUntil([&] { return Win32::FileExists(marker) && !Win32::ReadFile(marker).empty(); }, 60000));
        // The uninstaller goes first. If the hung command ended before it, the uninstaller would
        // see it finish and carry on with the removal.
        uninstaller.Kill();
        KillProcess(static_cast<DWORD>(std::stoul(Win32::ReadFile(marker))));
    }
    // The registration is still there although its uninstall command had already started, so the
    // next run can find the package again.
    EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, kPackagesKey + L"\\App.Hang", L"Version"), L"1.0");
    ExpectTracesKept();
    EXPECT_TRUE(TelemetryReports().empty());

    const ProcessResult rerun = RunProcess(copy, {}, 120000);

    ASSERT_FALSE(rerun.timedOut);
    EXPECT_EQ(rerun.exitCode, 0u) << UninstallLog();
    EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, kParentKey));
    EXPECT_FALSE(Win32::DirectoryExists(LocalProductFolder()));
    // No report was sent before the first run was ended, so both belong to the second run.
    EXPECT_EQ(RemovalReports("App.Hang").size(), 2u);
    const auto uninstall = UninstallReport();
    ASSERT_TRUE(uninstall.has_value());
    EXPECT_EQ((*uninstall)["level"], "info");
}

TEST_F(UninstallModeTest, VirtualizedModeRemovesTheMachinesPackagesAndSharedLogsButKeepsItsSettings) {
    // The two ways into virtualized mode: the argument alone, or the machine's setting alone.
    struct Case {
        std::vector<std::wstring> arguments;
        bool settingOn;
    };
    // As the elevated copy is started, and as an administrator starts it on a virtualized machine.
    for (const auto& c : {Case{{L"--virtualized-uninstall"}, false}, Case{{}, true}}) {
        StartCase(c.settingOn);
        // In virtualized mode packages are registered for the machine instead of the user, so this
        // one is written below HKEY_LOCAL_MACHINE.
        WriteRegistryString(HKEY_LOCAL_MACHINE, kPackagesKey + L"\\App.Machine", L"Version", L"4.0");
        WriteRegistryString(HKEY_LOCAL_MACHINE, kPackagesKey + L"\\App.Machine", L"InstallDirectory",
                            ScratchFile(L"App.Machine"));
        const std::wstring sharedLog = Win32::JoinPath(Paths::LogSharedDirectory(), L"launcher-2026-01-05.log");
        WriteTextFile(sharedLog, "shared\r\n");

        const ProcessResult run = RunUninstaller(c.arguments);

        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, 0u) << UninstallLog();
        EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, kPackagesKey + L"\\App.Machine"));
        EXPECT_FALSE(Win32::DirectoryExists(Paths::LogSharedDirectory()));
        EXPECT_TRUE(ReadRegistryString(HKEY_LOCAL_MACHINE, kLauncherKey, L"ApiBaseUri").has_value());
        // The user's own traces go as well; virtualized mode adds the machine's to the work and
        // does not replace the user's.
        EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, kParentKey));
        const std::string log = UninstallLog();
        EXPECT_THAT(log, HasSubstr(Line("INFO", "VirtualizedMode: True, IsAdmin: True")));
        EXPECT_THAT(log, HasSubstr(Line(
                             "INFO", "Removed shared Logs directory '" + Narrow(Paths::LogSharedDirectory()) + "'")));
        // The process already has administrator rights, so it must do the work itself instead of
        // starting an elevated copy.
        EXPECT_THAT(log, Not(HasSubstr("restarting")));
        EXPECT_EQ(RemovalReports("App.Machine").size(), 2u);
    }
}

// The elevated copy works where any user may have planted things: a link in the common application
// data and a registration naming a folder that is not a package's. Neither leads it to delete anything.
TEST_F(UninstallModeTest, TheElevatedUninstallDeletesNothingThroughALinkNorOnARegistrationsWordAlone) {
    StartCase(false);
    const TemporaryDirectory outside;
    WriteTextFile(outside.File(L"Launcher\\Logs\\victim.txt"), "must stay");
    WriteTextFile(outside.File(L"UserData\\Documents\\letter.txt"), "must stay");
    WriteTextFile(outside.File(L"UserData\\package-manifest.json"), "{\"packageId\": \"App.Machine\"}");
    const std::vector<std::wstring> before = TreeEntries(outside.Path());
    const SymbolicLink link(Win32::JoinPath(Win32::GetKnownFolderPath(FOLDERID_ProgramData), L"Fenwix"),
                            outside.Path());
    WriteRegistryString(HKEY_LOCAL_MACHINE, kPackagesKey + L"\\App.Machine", L"Version", L"4.0");
    WriteRegistryString(HKEY_LOCAL_MACHINE, kPackagesKey + L"\\App.Machine", L"InstallDirectory",
                        outside.File(L"UserData"));

    const ProcessResult run = RunUninstaller({L"--virtualized-uninstall"});

    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(TreeEntries(outside.Path()), before);
    EXPECT_EQ(ReadBinaryFile(outside.File(L"Launcher\\Logs\\victim.txt")), "must stay");
    EXPECT_TRUE(SymbolicLink::Exists(link.Path()));
    EXPECT_EQ(run.exitCode, 1u) << UninstallLog();
    const std::string log = UninstallLog();
    EXPECT_THAT(
        log, HasSubstr("[WARNING] Cannot delete '" + Narrow(Paths::LogSharedDirectory()) + "': SecurityException: "));
    EXPECT_THAT(log, HasSubstr("[ERROR] Failed to remove installation directory '" + Narrow(outside.File(L"UserData")) +
                               "': "));
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, kPackagesKey + L"\\App.Machine"));
    const auto removals = RemovalReports("App.Machine");
    ASSERT_EQ(removals.size(), 2u);
    EXPECT_EQ(removals[0]["level"], "warn");
    EXPECT_EQ(IssueTypes(removals[0]), std::vector<std::string>{"directory-cleanup-failed"});
    const auto uninstall = UninstallReport();
    ASSERT_TRUE(uninstall.has_value());
    EXPECT_EQ(IssueTypes(*uninstall), std::vector<std::string>{"shared-logs-removal-failed"});
}

// Wine runs every process as an administrator: a test program stands in for a user without those
// rights and answers the elevation prompt through the seam over ShellExecuteExW.
TEST_F(UninstallModeTest, WithoutAdministratorRightsTheVirtualizedUninstallRestartsElevatedAndRemovesNothing) {
    // One combination of setting, argument and answer to the prompt, with its outcome. "restarted"
    // means that an elevated start was requested, even if it was refused; "removed" means that
    // this very process did the uninstall.
    struct Case {
        std::string answer;
        bool virtualizedSetting;
        bool asElevatedCopy;
        std::uint32_t exitCode;
        bool restarted;
        bool removed;
        std::string logged;
    };
    // In the first row the process ends with 0 although nothing was removed: its task was only to
    // hand over to the elevated copy, and here the prompt is answered without one being run.
    const std::vector<Case> cases = {
        {"accept", true, false, 0, true, false, "[INFO] Virtualized mode detected, restarting '"},
        {"refuse", true, false, 1, true, false, "[ERROR] Fatal error during uninstall: Win32ContextException: "},
        // A copy that still lacks the rights after elevation fails instead of restarting once more.
        {"accept", false, true, 1, false, false,
         "[ERROR] Fatal error during uninstall: InvalidOperationException: The elevated uninstall still runs without "
         "administrator rights"},
        // Outside virtualized mode a user without the rights uninstalls for itself.
        {"accept", false, false, 0, false, true, "[INFO] Mutex acquired, proceeding with uninstall"},
    };
    for (const auto& c : cases) {
        // Names the case in failure messages, which would otherwise show the same line for each
        // round of the loop.
        SCOPED_TRACE(c.logged);
        StartCase(c.virtualizedSetting);
        const std::wstring tool = Tool(L"UninstallWithoutAdministratorRights.exe");
        const std::wstring record = ScratchFile(L"shell-request.txt");
        ::DeleteFileW(record.c_str());
        // The record's path and the answer come first for the test tool; the launcher's own
        // argument follows only for the elevated copy.
        std::vector<std::wstring> arguments = {record, Widen(c.answer)};
        if (c.asElevatedCopy) {
            arguments.push_back(L"--virtualized-uninstall");
        }

        const ProcessResult run = RunProcess(tool, arguments, 120000);

        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, c.exitCode) << UninstallLog();
        const std::string log = UninstallLog();
        EXPECT_THAT(log, HasSubstr(c.logged));
        EXPECT_THAT(log, HasSubstr(std::string(", IsAdmin: False")));
        // The record is written when an elevated start is requested, so its existence tells
        // whether that happened. That is why a file left by the previous case is deleted before
        // the run.
        EXPECT_EQ(Win32::FileExists(record), c.restarted);
        if (c.restarted) {
            const std::vector<std::string> request = SplitLines(Win32::ReadFile(record));
            // "runas" is the verb that makes Windows ask for elevation. The copy must be the same
            // program, and its argument tells it that it is the elevated one, which keeps it from
            // restarting yet again.
            EXPECT_THAT(request, Contains("verb=runas"));
            EXPECT_THAT(request, Contains("file=" + Narrow(tool)));
            EXPECT_THAT(request, Contains("parameters=--virtualized-uninstall"));
            EXPECT_THAT(request, Contains("directory=(none)"));
            EXPECT_THAT(request, Contains("show=1"));
            if (c.answer == "accept") {
                EXPECT_THAT(request, Contains("processHandleClosed=1"));
                EXPECT_THAT(log, HasSubstr(Line("INFO", "Virtualized mode detected, restarting '" + Narrow(tool) +
                                                            "' with elevation...")));
            } else {
                // 1223 is the Win32 error ERROR_CANCELLED, which a declined elevation prompt
                // produces.
                EXPECT_THAT(log, HasSubstr("(error 1223)"));
            }
        }
        if (c.removed) {
            EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, kParentKey));
            EXPECT_TRUE(UninstallReport().has_value());
        } else {
            ExpectTracesKept();
            // These runs have to stop before they reach the mutex, so neither the user's traces
            // nor the telemetry show anything of them.
            EXPECT_THAT(log, Not(HasSubstr("Acquiring launcher mutex")));
            EXPECT_TRUE(TelemetryReports().empty());
        }
    }
}

}  // namespace
}  // namespace Fenwix::Launcher::Tests
