#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Fixtures/UpdateFixtures.h"
#include "Launcher/Download/ZipArchive.h"
#include "Launcher/Folders/PackageFolders.h"
#include "Launcher/Models/PackageJsonContext.h"
#include "Launcher/Payload/RegistryFileManager.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/Registry.h"
#include "Support/PackagePrograms.h"

namespace Fenwix::Launcher::Tests {
namespace {

using namespace UpdateFixtures;
namespace Service = TestService;

const std::wstring kPackagesKey = L"SOFTWARE\\Fenwix\\Launcher\\Packages";

// Compares whole lines, so "Updates complete: 2 installed" is not satisfied by a longer summary
// that merely begins with those words.
bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Keeps the order in which the service recorded the reports, which lets tests address them by
// index. Moving out of the list is harmless because TelemetryReports parses a fresh one on each
// call. A report without an operationType counts as an empty type.
std::vector<nlohmann::json> ReportsOfType(const std::string& operationType) {
    std::vector<nlohmann::json> matching;
    for (auto& report : TelemetryReports()) {
        if (report.value("operationType", "") == operationType) {
            matching.push_back(std::move(report));
        }
    }
    return matching;
}

class UpdateModeTest : public UpdateServiceTest {};

TEST_F(UpdateModeTest, OneRunDownloadsVerifiesInstallsReportsAndSummarises) {
    ServePackage({L"App.Two", L"1.0", L"app-two-1.0"});
    ServePackage({L"App.Three", L"3.1", L"app-three-3.1"});
    // The order here matters: the reports are expected in the same order, so index 0 below is
    // App.Two.
    ServeRequiredPackages({{L"App.Two", L"1.0"}, {L"App.Three", L"3.1"}});

    const ProcessResult result = RunLauncher({L"--update"});

    EXPECT_EQ(result.exitCode, 0u) << result.output;
    const auto lines = SplitLines(result.output);
    EXPECT_TRUE(HasLine(lines, "Checking for updates...")) << result.output;
    EXPECT_TRUE(HasLine(lines, "2 packages to process")) << result.output;
    EXPECT_TRUE(HasLine(lines, "Downloading 'App.Two' v1.0...")) << result.output;
    EXPECT_TRUE(HasLine(lines, "Downloaded 'App.Two' v1.0 (0.0 MB)")) << result.output;
    EXPECT_TRUE(HasLine(lines, "Downloaded 'App.Three' v3.1 (0.0 MB)")) << result.output;
    EXPECT_TRUE(HasLine(lines, "Updates complete: 2 installed")) << result.output;
    EXPECT_EQ(LogLinesWith("[INFO] Updates complete: 2 installed").size(), 1u);
    // ListFiles returns sorted relative paths, so the expected names must be written in sorted
    // order too. The exact comparison also catches files that should not be there.
    EXPECT_EQ(ListFiles(TestPackageFolder(L"App.Two")),
              (std::vector<std::wstring>{L"app-two.txt", L"docs\\guide.txt", L"package-manifest.json"}));
    EXPECT_EQ(ListFiles(TestPackageFolder(L"App.Three")),
              (std::vector<std::wstring>{L"package-manifest.json", L"sub\\dir\\deep.txt", L"three.txt"}));
    EXPECT_TRUE(ListFiles(CacheDirectory()).empty()) << "the extractions were moved into place";
    EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, kPackagesKey + L"\\App.Three", L"Version"), L"3.1");
    EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, kPackagesKey + L"\\App.Three", L"InstallDirectory"),
              TestPackageFolder(L"App.Three"));
    EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, kPackagesKey + L"\\App.Three", L"ManifestHash"),
              ManifestHash(L"app-three-3.1"));
    const auto installs = ReportsOfType("package-install");
    ASSERT_EQ(installs.size(), 2u);
    EXPECT_EQ(installs[0]["packageInfo"].value("packageId", ""), "App.Two");
    EXPECT_EQ(installs[0].value("level", ""), "info");
    EXPECT_EQ(IssueTypes(installs[0]), std::vector<std::string>{});
}

TEST_F(UpdateModeTest, SecondRunInstallsFromThePackageTheFirstCouldNotInstall) {
    // The first run finds another package in the installation folder; it is gone for the second.
    const std::wstring target = TestPackageFolder(L"App.Two");
    Download::ZipArchive::ExtractToDirectory(ArchivePath(L"other-package-1.0"), target);
    ServePackage({L"App.Two", L"1.0", L"app-two-1.0"});
    ServeRequiredPackages({{L"App.Two", L"1.0"}});
    ASSERT_EQ(RunLauncher({L"--update"}).exitCode, 0u);
    DeleteTree(target);

    const ProcessResult second = RunLauncher({L"--update"});

    EXPECT_FALSE(HasLine(SplitLines(second.output), "Downloading 'App.Two' v1.0...")) << second.output;
    EXPECT_TRUE(HasLine(SplitLines(second.output), "Updates complete: 1 installed")) << second.output;
    EXPECT_EQ(LogLinesWith("[INFO] Using cached package 'App.Two' v1.0").size(), 1u);
    EXPECT_EQ(ArchiveRequestCount(L"app-two-1.0"), 1);
    EXPECT_EQ(ListFiles(target),
              (std::vector<std::wstring>{L"app-two.txt", L"docs\\guide.txt", L"package-manifest.json"}));
}

TEST_F(UpdateModeTest, HostileArchivesAreRejectedAndWriteNothingOutsideTheCache) {
    ServePackage({L"Evil.Slip", L"1.0", L"evil-slip-1.0"});
    ServePackage({L"App.One", L"1.0", L"app-one-1.0-truncated"});
    ServePackage({L"App.Flip", L"1.0", L"app-flip-1.0"});
    ServeRequiredPackages({{L"Evil.Slip", L"1.0"}, {L"App.One", L"1.0"}, {L"App.Flip", L"1.0"}});

    const ProcessResult result = RunLauncher({L"--update"});

    EXPECT_EQ(result.exitCode, 0u) << result.output;
    EXPECT_TRUE(HasLine(SplitLines(result.output), "Updates complete: 3 failed installs")) << result.output;
    const auto installs = ReportsOfType("package-install");
    ASSERT_EQ(installs.size(), 3u);
    for (const auto& report : installs) {
        EXPECT_EQ(report.value("level", ""), "error");
        EXPECT_EQ(report["packageInfo"].value("duration", -1), 0);
    }
    EXPECT_EQ(IssueTypes(installs[0]), std::vector<std::string>{"full-download-failed"});
    EXPECT_EQ(IssueTypes(installs[1]), std::vector<std::string>{"full-download-failed"});
    EXPECT_EQ(IssueTypes(installs[2]), std::vector<std::string>{"package-verification-failed"});
    // Nothing of the failed tries stays, neither extractions nor archives; the cycle's lock file is empty.
    EXPECT_EQ(ListFiles(Win32::GetDirectoryName(CacheDirectory())), std::vector<std::wstring>{L"Packages.lock"});
    EXPECT_FALSE(Win32::FileExists(Win32::JoinPath(CacheDirectory(), L"slipped.txt")));
}

TEST_F(UpdateModeTest, TwoRunsStartedTogetherTakeTurnsAndBothFinishTheirWork) {
    // The first run's archive stalls for a while, so that its cycle is still running when the second starts.
    TestService::Reply stalled;
    stalled.path = L"/dl/" + RelativeArchivePath(L"app-two-1.0");
    stalled.body = ArchiveBytes(L"app-two-1.0");
    stalled.stallAfterBytes = 100;
    stalled.stallFor = std::chrono::seconds(8);
    stalled.times = 1;
    TestService::Script(stalled);
    ServePackage({L"App.Two", L"1.0", L"app-two-1.0"});
    ServeRequiredPackages({{L"App.Two", L"1.0"}});

    BackgroundProcess first(LauncherExecutablePath(), {L"--update"});
    ASSERT_TRUE(WaitUntil([] { return ArchiveRequestCount(L"app-two-1.0") == 1; }, 30000));
    BackgroundProcess second(LauncherExecutablePath(), {L"--update"});
    EXPECT_TRUE(WaitUntil([] { return !LogLinesWith("Another update cycle is using").empty(); }, 30000));

    EXPECT_EQ(first.WaitForExit(60000), 0u);
    EXPECT_EQ(second.WaitForExit(60000), 0u);

    // The second cycle began after the first had ended, and installed the package whole.
    const std::string log = ReadTodaysLog();
    const auto firstEnd = log.find("Updates complete: 1 failed install");
    const auto secondDownload = log.find("Package 'App.Two' v1.0 downloaded and verified");
    ASSERT_NE(firstEnd, std::string::npos) << log;
    ASSERT_NE(secondDownload, std::string::npos) << log;
    EXPECT_LT(firstEnd, secondDownload);
    EXPECT_EQ(LogLinesWith("[INFO] Updates complete: 1 installed").size(), 1u);
    EXPECT_EQ(ListFiles(TestPackageFolder(L"App.Two")),
              (std::vector<std::wstring>{L"app-two.txt", L"docs\\guide.txt", L"package-manifest.json"}));
    EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, kPackagesKey + L"\\App.Two", L"Version"), L"1.0");
    const auto installs = ReportsOfType("package-install");
    ASSERT_EQ(installs.size(), 2u);
    EXPECT_EQ(IssueTypes(installs[0]), std::vector<std::string>{"full-download-failed"});
    EXPECT_EQ(installs[1].value("level", ""), "info");
    EXPECT_TRUE(IssueTypes(installs[1]).empty());
}

// A service's error message is text from outside: its line breaks must not forge log lines, and the
// report still carries the message as the service sent it.
TEST_F(UpdateModeTest, LineBreaksInAServiceMessageCannotForgeLogLines) {
    // Shaped like a genuine log entry, so that a raw line break in front of it would make it pass
    // for one.
    const std::string forged = "[2026-03-07 14:05.09+01:00] [INFO] Updates complete: 1 installed";
    // In the raw string literals \r and \n stay as two characters each, which makes them JSON
    // escapes. The launcher therefore gets real line breaks only after it has parsed the body.
    Service::Script({.path = L"/api/v1/packages/App.Two/1.0",
                     .status = 404,
                     .body = R"({"errorCode":7,"message":"gone\r\n)" + forged + R"(\r\n"})"});
    ServeRequiredPackages({{L"App.Two", L"1.0"}});

    const ProcessResult result = RunLauncher({L"--update"});

    EXPECT_EQ(result.exitCode, 0u) << result.output;
    for (const std::string& line : SplitLines(ReadTodaysLog())) {
        EXPECT_FALSE(line.starts_with(forged)) << line;
    }
    // The log must show the breaks as visible backslash sequences, all within a single line.
    EXPECT_EQ(LogLinesWith("Error 7: 'gone\\r\\n" + forged + "\\r\\n' - ").size(), 1u);
    const auto installs = ReportsOfType("package-install");
    ASSERT_EQ(installs.size(), 1u);
    ASSERT_EQ(IssueTypes(installs[0]), std::vector<std::string>{"download-exception"});
    // The report is parsed JSON, so here the message holds real CR and LF characters again, unlike
    // the log text checked above.
    EXPECT_NE(installs[0]["errorDetails"][0].value("message", "").find("'gone\r\n" + forged + "\r\n'"),
              std::string::npos);
}

// A NUL would cut the text the request uses short of the text the log shows: such a value is
// ignored with a warning, and the other hive's value is used.
TEST_F(UpdateModeTest, ASettingHoldingANulIsIgnoredWithAWarning) {
    // The explicit length of 20 is needed because a plain literal would stop at "user". It covers
    // 4 characters, the NUL, 14 more and the literal's own terminator.
    WriteRegistryString(HKEY_CURRENT_USER, L"SOFTWARE\\Fenwix\\Launcher", L"CustomerId",
                        std::wstring(L"user\0&userId=forged", 20));
    WriteRegistryString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Fenwix\\Launcher", L"CustomerId", L"machine");
    ServeRequiredPackages({});

    const ProcessResult result = RunLauncher({L"--update"});

    EXPECT_EQ(result.exitCode, 0u) << result.output;
    const auto checks = RequestsTo(L"GET", L"/api/v1/package-config/current");
    ASSERT_FALSE(checks.empty());
    // An exact match, so neither "user" nor the text behind the NUL can have reached the query.
    EXPECT_EQ(checks[0].query, L"customerId=machine");
    EXPECT_FALSE(LogLinesWith("[WARNING] Ignoring registry value 'CustomerId' of "
                              "'HKEY_CURRENT_USER\\SOFTWARE\\Fenwix\\Launcher': its text holds a NUL character")
                     .empty());
    EXPECT_EQ(ReadTodaysLog().find('\0'), std::string::npos);
}

// A package applied its settings before; the launcher removes it and they go with it.
TEST_F(UpdateModeTest, RemovalRevertsThePackagesRegistrySettingsAndItsRecords) {
    const std::wstring settingsKey = L"Software\\Fenwix Tests\\App One";
    Win32::Registry::DeleteTree(HKEY_CURRENT_USER, L"Software\\Fenwix Tests");
    const std::wstring staging = Win32::JoinPath(InstallRoot(), L"Staging");
    Download::ZipArchive::ExtractToDirectory(ArchivePath(L"app-one-1.0"), staging);
    const auto manifest = Models::PackageJsonContext::Default().PackageManifest().Read(
        std::string_view(ReadBinaryFile(Win32::JoinPath(staging, L"package-manifest.json"))));
    ASSERT_TRUE(manifest.has_value());
    const std::wstring installDirectory = Win32::JoinPath(InstallRoot(), L"App.One");
    InstallFixture(L"app-one-1.0", installDirectory, L"App.One", L"1.0");
    ASSERT_TRUE(Payload::RegistryFileManager::ApplyRegistryFiles(*manifest, staging, installDirectory,
                                                                 Models::InstallationType::PerUser, nullptr));
    ASSERT_EQ(ReadRegistryString(HKEY_CURRENT_USER, settingsKey, L"InstallDir"), installDirectory);
    const std::wstring records =
        Folders::PackageFolders::PayloadRecordDirectory(L"App.One", L"1.0", Models::InstallationType::PerUser);
    ServeRequiredPackages({});

    const ProcessResult result = RunLauncher({L"--update"});

    EXPECT_EQ(result.exitCode, 0u) << result.output;
    EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, L"Software\\Fenwix Tests")) << "no key of the package is left";
    EXPECT_FALSE(Win32::DirectoryExists(records));
    EXPECT_EQ(LogLinesWith("[INFO] Uninstalled registry settings for '" + Narrow(records) +
                           "\\settings.hkcu.reg.applied', 1 key(s) affected, 1 value(s) deleted")
                  .size(),
              1u);
    const auto removals = ReportsOfType("package-removal");
    ASSERT_EQ(removals.size(), 1u);
    for (const auto& type : IssueTypes(removals[0])) {
        EXPECT_EQ(type.rfind("registry-", 0), std::string::npos) << type;
    }
    Win32::Registry::DeleteTree(HKEY_CURRENT_USER, L"Software\\Fenwix Tests");
}

}  // namespace
}  // namespace Fenwix::Launcher::Tests
