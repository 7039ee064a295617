#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Fixtures/UpdateFixtures.h"
#include "Launcher/Base/Text.h"
#include "Launcher/Cycle/PackageUpdaterInternal.h"
#include "Launcher/Download/ZipArchive.h"
#include "Launcher/Folders/PathHelper.h"
#include "Launcher/Registry/RegistrySettings.h"
#include "Launcher/Service/PackageApiClient.h"
#include "Launcher/Service/ServiceClient.h"
#include "Launcher/Win32/Clock.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/Handles.h"
#include "Launcher/Win32/TextFile.h"
#include "Support/PackagePrograms.h"
#include "Support/Seams.h"

namespace Fenwix::Launcher::Tests {
namespace {

namespace PackageUpdater = Cycle::PackageUpdater;
using Models::InstalledPackage;
using Models::PackageVersionInfo;
using Models::PackageVersionInfoList;
using Reports::OperationIssues;
using Reports::TelemetryLevel;
using namespace UpdateFixtures;

const std::wstring kPackagesKey = L"SOFTWARE\\Fenwix\\Launcher\\Packages";

std::vector<std::wstring> RegisteredIds() {
    std::vector<std::wstring> ids;
    for (const auto& package : Registry::RegistrySettings::GetInstalledPackages()) {
        ids.push_back(package.PackageId.value_or(L""));
    }
    return ids;
}

std::optional<InstalledPackage> Registration(const std::wstring& packageId) {
    for (const auto& package : Registry::RegistrySettings::GetInstalledPackages()) {
        if (package.PackageId == packageId) {
            return package;
        }
    }
    return std::nullopt;
}

std::wstring InstallFolder(const std::wstring& packageId) { return Win32::JoinPath(InstallRoot(), packageId); }

// --- Texts ---

TEST(UpdateCycleTexts, SummaryNamesEveryCounterAboveZeroInItsOrder) {
    struct Case {
        PackageUpdater::CycleCounters counters;
        std::wstring expected;
    };
    const std::vector<Case> cases = {
        {{}, L"All packages up to date"},
        {{0, 1, 0, 1, 0, 0}, L"Updates complete: 1 updated, 1 failed install"},
        {{0, 0, 2, 0, 0, 0}, L"Updates complete: 2 uninstalled"},
        {{2, 0, 0, 2, 0, 0}, L"Updates complete: 2 installed, 2 failed installs"},
        {{1, 2, 3, 4, 5, 6},
         L"Updates complete: 1 installed, 2 updated, 3 uninstalled, 4 failed installs, 5 failed updates, 6 failed "
         L"uninstalls"},
        {{0, 0, 0, 0, 1, 1}, L"Updates complete: 1 failed update, 1 failed uninstall"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PackageUpdater::FormatSummary(c.counters), c.expected);
    }
}

TEST(UpdateCycleTexts, UninstallCommandKeepsAProgramBelowTheInstallationFolderWhole) {
    struct Case {
        std::wstring command;
        std::optional<std::wstring> installDirectory;
        std::wstring program;
        std::wstring arguments;
    };
    const std::vector<Case> cases = {
        {L"C:\\Program Files\\App\\uninst.exe /S", L"C:\\Program Files\\App", L"C:\\Program Files\\App\\uninst.exe",
         L"/S"},
        {L"C:\\Program Files\\App\\uninst.exe", L"C:\\Program Files\\App", L"C:\\Program Files\\App\\uninst.exe", L""},
        {L"C:\\Program Files\\App\\my tool.exe --quiet  --all", L"C:\\Program Files\\App",
         L"C:\\Program Files\\App\\my", L"tool.exe --quiet  --all"},
        {L"C:\\Other Place\\uninst.exe /S", L"C:\\Program Files\\App", L"C:\\Other", L"Place\\uninst.exe /S"},
        {L"C:\\Apps\\uninst.exe /S", std::nullopt, L"C:\\Apps\\uninst.exe", L"/S"},
        {L"C:\\Apps\\uninst.exe ", L"C:\\Apps", L"C:\\Apps\\uninst.exe", L""},
    };
    for (const auto& c : cases) {
        const auto split = PackageUpdater::SplitUninstallCommand(c.command, c.installDirectory);
        EXPECT_EQ(split.Program, c.program) << Narrow(c.command);
        EXPECT_EQ(split.Arguments, c.arguments) << Narrow(c.command);
    }
}

TEST(UpdateCycleIssues, RecordIssueAndLogAppendsAndLogsAtTheLevelsLogLevel) {
    ClearLauncherState();
    struct Case {
        TelemetryLevel level;
        std::optional<std::wstring> context;
        std::string line;
    };
    const std::vector<Case> cases = {
        {TelemetryLevel::Warning, L"'App' v1", "[WARNING] 'App' v1: message 0"},
        {TelemetryLevel::Error, L"'App'", "[ERROR] 'App': message 1"},
        {TelemetryLevel::Info, std::nullopt, "[INFO] message 2"},
    };
    OperationIssues issues;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        PackageUpdater::RecordIssueAndLog(issues, L"some-issue", L"message " + std::to_wstring(i), cases[i].context,
                                          cases[i].level);
        EXPECT_NE(ReadTodaysLog().find(cases[i].line), std::string::npos) << cases[i].line;
    }
    ASSERT_EQ(issues.Count(), 3);
    EXPECT_EQ(issues.Items()[2].Type, L"some-issue");
    EXPECT_EQ(issues.Items()[2].Message, L"message 2");
    ClearLauncherState();
}

// --- Verification of the registrations ---

class RegistrationCheckTest : public LauncherServiceTest {};

TEST_F(RegistrationCheckTest, BrokenRegistrationsAreUnregisteredWithTheirReasonAndTheirFoldersKept) {
    InstallFixture(L"app-one-1.0", InstallFolder(L"Valid"), L"Valid", L"1.0");
    RegisterPackage(L"No.Folder", L"1.0", InstallFolder(L"No.Folder"));
    InstallFixture(L"app-one-1.0", InstallFolder(L"No.Manifest"), L"No.Manifest", L"1.0");
    Win32::DeleteFileOrThrow(Win32::JoinPath(InstallFolder(L"No.Manifest"), L"package-manifest.json"));
    InstallFixture(L"app-one-1.0", InstallFolder(L"No.Program"), L"No.Program", L"1.0",
                   Win32::JoinPath(InstallFolder(L"No.Program"), L"bin\\missing.exe"));
    InstallFixture(L"app-one-1.0", InstallFolder(L"Blank.Program"), L"Blank.Program", L"1.0", L" ");
    InstallFixture(L"app-one-1.0", InstallFolder(L"Real.Program"), L"Real.Program", L"1.0",
                   Win32::JoinPath(InstallFolder(L"Real.Program"), L"bin\\app.txt"));

    const auto result = PackageUpdater::VerifyInstalledPackages(Registry::RegistrySettings::GetInstalledPackages());

    std::vector<std::wstring> valid;
    for (const auto& package : result.ValidPackages) {
        valid.push_back(*package.PackageId);
    }
    std::sort(valid.begin(), valid.end());
    EXPECT_EQ(valid, (std::vector<std::wstring>{L"Real.Program", L"Valid"}));
    const std::vector<std::pair<std::wstring, std::wstring>> expected = {
        {L"blank.program", L"package-executable-missing"},
        {L"NO.FOLDER", L"package-files-missing"},
        {L"no.manifest", L"package-manifest-missing"},
        {L"No.Program", L"package-executable-missing"},
    };
    EXPECT_EQ(result.Issues.size(), expected.size());
    for (const auto& [id, type] : expected) {
        ASSERT_TRUE(result.Issues.contains(id)) << Narrow(id);
        EXPECT_EQ(result.Issues.at(id).first, type) << Narrow(id);
    }
    EXPECT_EQ(result.Issues.at(L"No.Folder").second, L"Package files missing, triggering reinstall");
    auto registered = RegisteredIds();
    std::sort(registered.begin(), registered.end());
    EXPECT_EQ(registered, valid);
    EXPECT_TRUE(Win32::DirectoryExists(InstallFolder(L"No.Manifest")));
    EXPECT_EQ(
        LogLinesWith("[WARNING] Package 'No.Folder' registry entry found but install directory missing: '").size(), 1u);
    EXPECT_EQ(LogLinesWith("[WARNING] Package 'Blank.Program' missing launch executable: ' '").size(), 1u);
}

TEST_F(RegistrationCheckTest, IntegrityCheckHashesTheInstalledContentFilesOnly) {
    InstallFixture(L"app-one-1.0", InstallFolder(L"App.One"), L"App.One", L"1.0");
    const InstalledPackage installed = *Registration(L"App.One");
    // Installed folders never hold their registry payloads, so a missing one is no fault.
    EXPECT_TRUE(PackageUpdater::VerifyPackageIntegrity(installed));

    // The same manifest saved as UTF-16 with its byte-order mark.
    const std::wstring manifestPath = Win32::JoinPath(InstallFolder(L"App.One"), L"package-manifest.json");
    const std::wstring text = Win32::ReadAllText(manifestPath);
    std::string utf16("\xFF\xFE", 2);
    utf16.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
    Win32::WriteFile(manifestPath, utf16);
    EXPECT_TRUE(PackageUpdater::VerifyPackageIntegrity(installed));

    WriteTextFile(Win32::JoinPath(InstallFolder(L"App.One"), L"data\\readme.txt"), "altered");
    EXPECT_FALSE(PackageUpdater::VerifyPackageIntegrity(installed));

    InstalledPackage withoutFolder = installed;
    withoutFolder.InstallDirectory = L"";
    EXPECT_FALSE(PackageUpdater::VerifyPackageIntegrity(withoutFolder));
    EXPECT_EQ(LogLinesWith("[WARNING] Package 'App.One' has no install directory").size(), 1u);

    WriteTextFile(Win32::JoinPath(InstallFolder(L"App.One"), L"package-manifest.json"), "null");
    EXPECT_FALSE(PackageUpdater::VerifyPackageIntegrity(installed));
    EXPECT_EQ(LogLinesWith("[WARNING] Package 'App.One' manifest could not be parsed").size(), 1u);

    WriteTextFile(Win32::JoinPath(InstallFolder(L"App.One"), L"package-manifest.json"), "{broken");
    EXPECT_FALSE(PackageUpdater::VerifyPackageIntegrity(installed));
    EXPECT_EQ(LogLinesWith("[WARNING] Package 'App.One' integrity verification failed: ").size(), 1u);
}

// --- Whole cycles against the local update service ---

struct Registered {
    std::wstring packageId;
    std::wstring version;
    // Empty: registered with a folder that does not exist.
    std::wstring fixture;
    // A file of the installation altered after installing it.
    std::wstring alteredFile;
};

struct ExpectedReport {
    std::string operationType;
    std::string level;
    std::string packageId;
    std::optional<std::string> fromVersion;
    std::optional<std::string> toVersion;
    std::vector<std::string> issues;
};

struct CycleScenario {
    std::string name;
    std::vector<Registered> registered;
    std::vector<OfferedPackage> offered;
    std::vector<RequiredPackage> required;
    // Replaces the list above when set.
    std::optional<std::string> requiredBody;
    int requiredStatus = 200;
    bool verifyIntegrity = false;
    // The summary line, or none when the cycle fails as a whole.
    std::optional<std::string> summary;
    std::optional<std::string> toProcess;
    std::vector<ExpectedReport> reports;
    std::vector<std::wstring> registeredAfter;
};

void PrepareScenario(const CycleScenario& scenario) {
    for (const auto& registration : scenario.registered) {
        const std::wstring folder = InstallFolder(registration.packageId);
        if (registration.fixture.empty()) {
            RegisterPackage(registration.packageId, registration.version, folder);
            continue;
        }
        InstallFixture(registration.fixture, folder, registration.packageId, registration.version);
        if (!registration.alteredFile.empty()) {
            WriteTextFile(Win32::JoinPath(folder, registration.alteredFile), "altered by hand");
        }
    }
    for (const auto& package : scenario.offered) {
        ServePackage(package);
    }
    if (scenario.requiredStatus != 200) {
        TestService::Reply reply;
        reply.path = L"/api/v1/package-config/current";
        reply.status = scenario.requiredStatus;
        reply.body = R"({"message":"broken"})";
        TestService::Script(reply);
    } else if (scenario.requiredBody) {
        ServeRequiredPackagesBody(*scenario.requiredBody);
    } else {
        ServeRequiredPackages(scenario.required);
    }
}

std::optional<std::string> OptionalText(const nlohmann::json& object, const char* key) {
    if (!object.contains(key) || object[key].is_null()) {
        return std::nullopt;
    }
    return object[key].get<std::string>();
}

void ExpectReport(const nlohmann::json& report, const ExpectedReport& expected, const std::string& where) {
    EXPECT_EQ(report.value("operationType", ""), expected.operationType) << where;
    EXPECT_EQ(report.value("level", ""), expected.level) << where;
    EXPECT_EQ(IssueTypes(report), expected.issues) << where;
    if (expected.packageId.empty()) {
        EXPECT_TRUE(!report.contains("packageInfo") || report["packageInfo"].is_null()) << where;
        return;
    }
    ASSERT_TRUE(report.contains("packageInfo") && report["packageInfo"].is_object()) << where;
    const auto& info = report["packageInfo"];
    EXPECT_EQ(info.value("packageId", ""), expected.packageId) << where;
    EXPECT_EQ(OptionalText(info, "fromVersion"), expected.fromVersion) << where;
    EXPECT_EQ(OptionalText(info, "toVersion"), expected.toVersion) << where;
}

class UpdateCycleTest : public UpdateServiceTest, public ::testing::WithParamInterface<CycleScenario> {};

TEST_P(UpdateCycleTest, EndsWithItsSummaryReportsAndRegistrations) {
    const CycleScenario& scenario = GetParam();
    PrepareScenario(scenario);

    PackageUpdater::CheckAndApplyUpdates({.VerifyIntegrity = scenario.verifyIntegrity});

    if (scenario.summary) {
        EXPECT_EQ(LogLinesWith("[INFO] " + *scenario.summary).size(), 1u);
        EXPECT_TRUE(LogLinesWith("Failed to check for updates").empty());
    } else {
        EXPECT_EQ(LogLinesWith("[ERROR] Failed to check for updates: ").size(), 1u);
        EXPECT_TRUE(LogLinesWith("Updates complete").empty());
        EXPECT_TRUE(LogLinesWith("All packages up to date").empty());
    }
    if (scenario.toProcess) {
        EXPECT_EQ(LogLinesWith("[INFO] " + *scenario.toProcess).size(), 1u);
    } else {
        EXPECT_TRUE(LogLinesWith(" to process").empty());
    }
    const auto reports = TelemetryReports();
    ASSERT_EQ(reports.size(), scenario.reports.size());
    for (std::size_t i = 0; i < reports.size(); ++i) {
        ExpectReport(reports[i], scenario.reports[i], scenario.name + " report " + std::to_string(i));
    }
    EXPECT_EQ(RegisteredIds(), scenario.registeredAfter);
    // Every installation reported as done left that version registered and every file in place.
    for (const auto& report : scenario.reports) {
        const bool installed = report.operationType == "package-install" || report.operationType == "package-update";
        if (installed && report.level != "error") {
            const auto registration = Registration(Widen(report.packageId));
            ASSERT_TRUE(registration.has_value()) << report.packageId;
            EXPECT_EQ(registration->Version, Widen(*report.toVersion));
            EXPECT_TRUE(PackageUpdater::VerifyPackageIntegrity(*registration)) << report.packageId;
            EXPECT_TRUE(Folders::PathHelper::ArePathsEqual(registration->InstallDirectory,
                                                           TestPackageFolder(Widen(report.packageId))));
        }
    }
}

// The cycle failed as a whole: one report without a package.
const ExpectedReport kUpdateCheckFailed{
    .operationType = "update-check", .level = "error", .issues = {"update-check-failed"}};

INSTANTIATE_TEST_SUITE_P(
    Scenarios, UpdateCycleTest,
    ::testing::Values(
        CycleScenario{.name = "NothingToDo", .summary = "All packages up to date"},
        CycleScenario{.name = "SameVersion",
                      .registered = {{L"App.One", L"1.0", L"app-one-1.0"}},
                      .required = {{L"App.One", L"1.0"}},
                      .summary = "All packages up to date",
                      .registeredAfter = {L"App.One"}},
        CycleScenario{.name = "VersionComparedIgnoringCase",
                      .registered = {{L"App.One", L"1.2.0-rc1", L"app-one-1.0"}},
                      .required = {{L"App.One", L"1.2.0-RC1"}},
                      .summary = "All packages up to date",
                      .registeredAfter = {L"App.One"}},
        CycleScenario{.name = "IdComparedIgnoringCase",
                      .registered = {{L"app.one", L"1.0", L"app-one-1.0"}},
                      .required = {{L"App.One", L"1.0"}},
                      .summary = "All packages up to date",
                      .registeredAfter = {L"app.one"}},
        CycleScenario{.name = "LowerVersionIsStillAnUpdate",
                      .registered = {{L"App.One", L"2.0", L"app-one-2.0"}},
                      .offered = {{L"App.One", L"1.0", L"app-one-1.0"}},
                      .required = {{L"App.One", L"1.0"}},
                      .summary = "Updates complete: 1 updated",
                      .toProcess = "1 package to process",
                      .reports = {{"package-update", "info", "App.One", "2.0", "1.0", {}}},
                      .registeredAfter = {L"App.One"}},
        CycleScenario{
            .name = "OneOfTwoDownloadsFails",
            .offered = {{L"App.One", L"1.0", L"app-one-1.0", std::nullopt, false},
                        {L"App.Two", L"1.0", L"app-two-1.0"}},
            .required = {{L"App.One", L"1.0"}, {L"App.Two", L"1.0"}},
            .summary = "Updates complete: 1 installed, 1 failed install",
            .toProcess = "2 packages to process",
            .reports = {{"package-install", "error", "App.One", std::nullopt, "1.0", {"full-download-failed"}},
                        {"package-install", "info", "App.Two", std::nullopt, "1.0", {}}},
            .registeredAfter = {L"App.Two"}},
        CycleScenario{.name = "EmptyRequiredListRemovesEveryPackage",
                      .registered = {{L"App.One", L"1.0", L"app-one-1.0"}, {L"App.Two", L"1.0", L"app-two-1.0"}},
                      .summary = "Updates complete: 2 uninstalled",
                      .reports = {{"package-removal", "info", "App.One", "1.0", "1.0", {}},
                                  {"package-removal", "info", "App.Two", "1.0", "1.0", {}}}},
        CycleScenario{.name = "NullEntryFailsTheCycle",
                      .registered = {{L"App.One", L"1.0", L"app-one-1.0"}},
                      .requiredBody = "[null]",
                      .reports = {kUpdateCheckFailed},
                      .registeredAfter = {L"App.One"}},
        CycleScenario{.name = "EntryWithoutIdFailsTheCycle",
                      .registered = {{L"App.One", L"1.0", L"app-one-1.0"}},
                      .requiredBody = R"([{"packageId":"App.One","version":"1.0"},{"packageId":null,"version":"2"}])",
                      .reports = {kUpdateCheckFailed},
                      .registeredAfter = {L"App.One"}},
        CycleScenario{.name = "ServiceFailureFailsTheCycle",
                      .registered = {{L"App.One", L"1.0", L"app-one-1.0"}},
                      .requiredStatus = 500,
                      .reports = {kUpdateCheckFailed},
                      .registeredAfter = {L"App.One"}},
        CycleScenario{.name = "SlimFailsThenFullIsUsed",
                      .registered = {{L"App.One", L"1.0", L"app-one-1.0"}},
                      .offered = {{L"App.One", L"2.0", L"app-one-2.0", L"app-one-2.0-slim", true, false}},
                      .required = {{L"App.One", L"2.0"}},
                      .summary = "Updates complete: 1 updated",
                      .toProcess = "1 package to process",
                      .reports = {{"package-update", "warn", "App.One", "1.0", "2.0", {"slim-download-failed"}}},
                      .registeredAfter = {L"App.One"}},
        CycleScenario{
            .name = "RequiredPackageWithMissingFolderIsInstalledAgain",
            .registered = {{L"App.One", L"1.0", L""}},
            .offered = {{L"App.One", L"1.0", L"app-one-1.0"}},
            .required = {{L"App.One", L"1.0"}},
            .summary = "Updates complete: 1 installed",
            .toProcess = "1 package to process",
            .reports = {{"package-install", "warn", "App.One", std::nullopt, "1.0", {"package-files-missing"}}},
            .registeredAfter = {L"App.One"}},
        CycleScenario{.name = "BrokenRegistrationNoLongerRequiredJustDisappears",
                      .registered = {{L"App.Two", L"1.0", L""}},
                      .summary = "All packages up to date"},
        CycleScenario{.name = "AlteredFileIsIgnoredWithoutIntegrityCheck",
                      .registered = {{L"App.One", L"1.0", L"app-one-1.0", L"bin\\app.txt"}},
                      .required = {{L"App.One", L"1.0"}},
                      .summary = "All packages up to date",
                      .registeredAfter = {L"App.One"}},
        CycleScenario{.name = "AlteredFileIsRepairedWithIntegrityCheck",
                      .registered = {{L"App.One", L"1.0", L"app-one-1.0", L"bin\\app.txt"}},
                      .offered = {{L"App.One", L"1.0", L"app-one-1.0"}},
                      .required = {{L"App.One", L"1.0"}},
                      .verifyIntegrity = true,
                      .summary = "Updates complete: 1 updated",
                      .toProcess = "1 package to process",
                      .reports = {{"package-update", "info", "App.One", "1.0", "1.0", {}}},
                      .registeredAfter = {L"App.One"}}),
    [](const auto& info) { return info.param.name; });

class UpdateCycleRunTest : public UpdateServiceTest {};

TEST_F(UpdateCycleRunTest, SecondCycleReusesTheCachedExtractionOfAFailedInstallation) {
    // Another package holds the installation folder, so both installations fail.
    const std::wstring target = TestPackageFolder(L"App.Two");
    Download::ZipArchive::ExtractToDirectory(ArchivePath(L"other-package-1.0"), target);
    ServePackage({L"App.Two", L"1.0", L"app-two-1.0"});
    ServeRequiredPackages({{L"App.Two", L"1.0"}});

    PackageUpdater::CheckAndApplyUpdates({});
    PackageUpdater::CheckAndApplyUpdates({});

    EXPECT_EQ(ArchiveRequestCount(L"app-two-1.0"), 1);
    EXPECT_EQ(LogLinesWith("[INFO] Using cached package 'App.Two' v1.0").size(), 1u);
    EXPECT_EQ(LogLinesWith("[INFO] Updates complete: 1 failed install").size(), 2u);
    EXPECT_TRUE(Win32::DirectoryExists(Win32::JoinPath(CacheDirectory(), L"App.Two\\app-two-1.0")));
    EXPECT_EQ(ListFiles(target), (std::vector<std::wstring>{L"other.txt", L"package-manifest.json"}));
}

TEST_F(UpdateCycleRunTest, ServiceHearsTheRegistrationsAsReadBeforeVerification) {
    RegisterPackage(L"App.Gone", L"3.0", InstallFolder(L"App.Gone"));
    ServeRequiredPackages({});

    PackageUpdater::CheckAndApplyUpdates({});

    const auto requests = RequestsTo(L"GET", L"/api/v1/package-config/current");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].query.find(L"installed="), std::wstring::npos) << Narrow(requests[0].query);
    EXPECT_NE(requests[0].query.find(L"App.Gone"), std::wstring::npos) << Narrow(requests[0].query);
    EXPECT_TRUE(RegisteredIds().empty());
}

TEST_F(UpdateCycleRunTest, RemovingTheLastPackageDeletesThePackagesKey) {
    InstallFixture(L"app-one-1.0", InstallFolder(L"App.One"), L"App.One", L"1.0");
    ServeRequiredPackages({});
    ASSERT_TRUE(RegistryKeyExists(HKEY_CURRENT_USER, kPackagesKey));

    PackageUpdater::CheckAndApplyUpdates({});

    EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, kPackagesKey));
    EXPECT_FALSE(Win32::DirectoryExists(InstallFolder(L"App.One")));
    EXPECT_EQ(LogLinesWith("[INFO] Removed installation directory: '" + Narrow(InstallFolder(L"App.One")) + "'").size(),
              1u);
    EXPECT_EQ(LogLinesWith("[INFO] Package 'App.One' no longer required, uninstalling...").size(), 1u);
    EXPECT_EQ(LogLinesWith("[INFO] Package 'App.One' uninstalled").size(), 1u);
}

TEST_F(UpdateCycleRunTest, EveryFailedDownloadSaysWhyInTheLogAndInTheReport) {
    struct Case {
        std::string name;
        std::wstring packageId;
        std::function<void()> prepare;
        // In the last issue's message and in the log.
        std::string reason;
    };
    std::unique_ptr<HeldFile> held;
    const std::vector<Case> cases = {
        {"a held file in a stale cache entry", L"App.One",
         [&] {
             const std::wstring entry = Win32::JoinPath(CacheDirectory(), L"App.One\\app-one-1.0");
             Download::ZipArchive::ExtractToDirectory(ArchivePath(L"app-one-1.0"), entry);
             held = std::make_unique<HeldFile>(Win32::JoinPath(entry, L"data\\readme.txt"), L"none");
         },
         "because it is being used by another process"},
        {"a file in the place of the cache", L"App.One", [] { WriteTextFile(CacheDirectory(), "in the way"); },
         "is a file where the download cache needs a folder"},
        {"an id Windows reserves for a device", L"CON", [] {}, "Package id 'CON' is a reserved device name"},
    };
    for (const auto& c : cases) {
        ClearLauncherState();
        TestService::Reset();
        PointApiBaseUriToService();
        c.prepare();
        ServePackage({c.packageId, L"1.0", L"app-one-1.0"});
        ServeRequiredPackages({{c.packageId, L"1.0"}});

        PackageUpdater::CheckAndApplyUpdates({});
        held.reset();

        EXPECT_EQ(LogLinesWith("[INFO] Updates complete: 1 failed install").size(), 1u) << c.name;
        EXPECT_FALSE(LogLinesWith(c.reason).empty()) << c.name;
        const auto reports = TelemetryReports();
        ASSERT_EQ(reports.size(), 1u) << c.name;
        EXPECT_EQ(reports[0].value("level", ""), "error") << c.name;
        ASSERT_FALSE(IssueTypes(reports[0]).empty()) << c.name;
        const std::string message = reports[0]["errorDetails"].back().value("message", "");
        EXPECT_NE(message.find(c.reason), std::string::npos) << c.name << ": " << message;
    }
}

// --- The cycle with a stand-in for the update service ---

// A test that may stand in for the update service and the clock; both are the real ones again after it.
class StandInTest : public UpdateServiceTest {
protected:
    void TearDown() override {
        standIn.reset();
        clock.reset();
        UpdateServiceTest::TearDown();
    }

    std::optional<Seams::UpdateService> standIn;
    std::optional<Seams::Clock> clock;
};

// The stand-in raises what no service client of the launcher raises: a value that is no standard
// error at all. The cycle must still end in its reports, lose nothing and count no success.
class StandInServiceTest : public StandInTest {};

TEST_F(StandInServiceTest, AnyErrorOfTheRequiredListFailsTheCycleWithItsReportAndKeepsThePackages) {
    InstallFixture(L"app-one-1.0", InstallFolder(L"App.One"), L"App.One", L"1.0");
    Seams::ServiceClient service;
    service.GetRequiredPackages = [](const auto&, const auto&, const auto&) -> PackageVersionInfoList { throw 42; };
    standIn.emplace(service);

    PackageUpdater::CheckAndApplyUpdates({});

    EXPECT_EQ(LogLinesWith("[ERROR] Failed to check for updates: Exception: Unknown error.").size(), 1u);
    EXPECT_TRUE(LogLinesWith("Updates complete").empty());
    const auto reports = TelemetryReports();
    ASSERT_EQ(reports.size(), 1u);
    ExpectReport(reports[0], kUpdateCheckFailed, "update check");
    EXPECT_EQ(RegisteredIds(), std::vector<std::wstring>{L"App.One"});
    EXPECT_TRUE(Win32::DirectoryExists(InstallFolder(L"App.One")));
}

TEST_F(StandInServiceTest, AnyErrorOfOnePackagesDownloadInformationFailsThatPackageOnly) {
    ServePackage({L"App.Two", L"1.0", L"app-two-1.0"});
    Seams::ServiceClient service;
    service.GetRequiredPackages = [](const auto&, const auto&, const auto&) {
        return PackageVersionInfoList{PackageVersionInfo{L"App.One", L"1.0"}, PackageVersionInfo{L"App.Two", L"1.0"}};
    };
    service.GetPackageDownloadInfo = [](const std::wstring& packageId, const std::wstring& version,
                                        const std::optional<std::wstring>& currentVersion) {
        if (packageId == L"App.One") {
            throw 42;
        }
        return Service::PackageApiClient::GetPackageDownloadInfo(packageId, version, currentVersion);
    };
    standIn.emplace(service);

    PackageUpdater::CheckAndApplyUpdates({});

    EXPECT_TRUE(RequestsTo(L"GET", L"/api/v1/package-config/current").empty()) << "the stand-in answers the list";
    EXPECT_EQ(LogLinesWith("[ERROR] 'App.One' v1.0: Unknown error").size(), 1u);
    EXPECT_EQ(LogLinesWith("[INFO] Updates complete: 1 installed, 1 failed install").size(), 1u);
    const auto reports = TelemetryReports();
    ASSERT_EQ(reports.size(), 2u);
    ExpectReport(reports[0], {"package-install", "error", "App.One", std::nullopt, "1.0", {"download-exception"}},
                 "first download");
    ExpectReport(reports[1], {"package-install", "info", "App.Two", std::nullopt, "1.0", {}}, "second download");
    EXPECT_EQ(ListFiles(TestPackageFolder(L"App.Two")),
              (std::vector<std::wstring>{L"app-two.txt", L"docs\\guide.txt", L"package-manifest.json"}));
    EXPECT_EQ(RegisteredIds(), std::vector<std::wstring>{L"App.Two"});
    EXPECT_FALSE(Win32::DirectoryExists(Win32::JoinPath(CacheDirectory(), L"App.One")));
}

// --- Removal ---

class RemovalTest : public StandInTest {};

TEST_F(RemovalTest, ReportsTheWholeMillisecondsOfTheMonotonicClockItTook) {
    InstallFixture(L"app-one-1.0", InstallFolder(L"App.One"), L"App.One", L"1.0");
    // The removal starts its stopwatch at the first reading; every later one is 2.4995 seconds on.
    bool started = false;
    Seams::ClockHooks hooks;
    hooks.monotonicMilliseconds = [&started]() -> std::uint64_t { return std::exchange(started, true) ? 7499 : 5000; };
    clock.emplace(std::move(hooks));
    OperationIssues issues;

    EXPECT_TRUE(PackageUpdater::RemovePackage(*Registration(L"App.One"), issues));

    const auto reports = TelemetryReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["packageInfo"].value("duration", -1), 2499);
}

TEST_F(RemovalTest, UninstallCommandRunsTheProgramWithItsArgumentsAndIsWaitedFor) {
    const std::wstring folder = Win32::JoinPath(InstallRoot(), L"Program With Blanks");
    InstallFixture(L"app-one-1.0", folder, L"App.One", L"1.0");
    const std::wstring program = Win32::JoinPath(folder, L"uninst-probe.exe");
    ASSERT_TRUE(::CopyFileW(Win32::JoinPath(TestBinaryDirectory(), L"UninstallCommandProbe.exe").c_str(),
                            program.c_str(), FALSE));
    const std::wstring record = Win32::JoinPath(InstallRoot(), L"uninstall-probe.txt");
    RegisterPackage(L"App.One", L"1.0", folder, L"", program + L" /S  \"" + record + L"\"");
    OperationIssues issues;

    EXPECT_TRUE(PackageUpdater::RemovePackage(*Registration(L"App.One"), issues));

    // The probe writes its command line, so its presence also shows the removal waited for it.
    ASSERT_TRUE(Win32::FileExists(record));
    EXPECT_EQ(Win32::ReadFile(record), Narrow(L"\"" + program + L"\" /S  \"" + record + L"\""));
    EXPECT_EQ(LogLinesWith("[INFO] Executing uninstall: '" + Narrow(program) + " /S").size(), 1u);
    EXPECT_TRUE(RegisteredIds().empty());
}

TEST_F(RemovalTest, UninstallCommandFindsItsProgramAsItsCommandLineWould) {
    struct Case {
        std::string name;
        // The stored command's program part; {folder} stands for the installation folder.
        std::wstring program;
        // The program file that must have run.
        std::wstring ran;
    };
    const std::wstring folder = Win32::JoinPath(InstallRoot(), L"Program With Blanks");
    const std::wstring probe = Win32::JoinPath(TestBinaryDirectory(), L"UninstallCommandProbe.exe");
    const std::vector<Case> cases = {
        {"registered without its extension", L"{folder}\\uninst-probe", Win32::JoinPath(folder, L"uninst-probe.exe")},
        {"a bare name from the launcher's folder", L"UninstallCommandProbe", probe},
        {"a folder with blanks beside a program named after its first word", L"{folder}\\uninst-probe.exe",
         Win32::JoinPath(folder, L"uninst-probe.exe")},
    };
    for (const auto& c : cases) {
        ClearLauncherState();
        InstallFixture(L"app-one-1.0", folder, L"App.One", L"1.0");
        ASSERT_TRUE(::CopyFileW(probe.c_str(), Win32::JoinPath(folder, L"uninst-probe.exe").c_str(), FALSE));
        // "C:\...\Program" is what an unquoted command line would try first.
        ASSERT_TRUE(::CopyFileW(probe.c_str(), Win32::JoinPath(InstallRoot(), L"Program.exe").c_str(), FALSE));
        const std::wstring record = Win32::JoinPath(InstallRoot(), L"uninstall-probe.txt");
        std::wstring program = c.program;
        if (program.starts_with(L"{folder}")) {
            program.replace(0, 8, folder);
        }
        RegisterPackage(L"App.One", L"1.0", folder, L"", program + L" /S \"" + record + L"\"");
        OperationIssues issues;

        EXPECT_TRUE(PackageUpdater::RemovePackage(*Registration(L"App.One"), issues)) << c.name;

        for (const auto& issue : issues.Items()) {
            EXPECT_NE(issue.Type, L"uninstall-command-failed") << c.name;
        }
        ASSERT_TRUE(Win32::FileExists(record + L".program")) << c.name;
        EXPECT_TRUE(Base::Text::EqualsIgnoreCase(Widen(Win32::ReadFile(record + L".program")), c.ran))
            << c.name << ": " << Win32::ReadFile(record + L".program");
        EXPECT_EQ(Win32::ReadFile(record), Narrow(L"\"" + program + L"\" /S \"" + record + L"\"")) << c.name;
    }
}

TEST_F(RemovalTest, UninstallCommandThatCannotRunIsAnIssueAndTheRemovalGoesOn) {
    const std::wstring folder = InstallFolder(L"App.One");
    InstallFixture(L"app-one-1.0", folder, L"App.One", L"1.0", L"", Win32::JoinPath(folder, L"missing.exe") + L" /S");
    OperationIssues issues;

    EXPECT_TRUE(PackageUpdater::RemovePackage(*Registration(L"App.One"), issues));

    ASSERT_GE(issues.Count(), 1);
    EXPECT_EQ(issues.Items()[0].Type, L"uninstall-command-failed");
    EXPECT_EQ(issues.Items()[0].Message, L"Package uninstall command failed");
    EXPECT_EQ(LogLinesWith("[WARNING] 'App.One': Package uninstall command failed").size(), 1u);
    EXPECT_EQ(LogLinesWith("[WARNING] Failed to execute uninstall command: ").size(), 1u);
    EXPECT_TRUE(RegisteredIds().empty());
    const auto reports = TelemetryReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].value("operationType", ""), "package-removal");
    EXPECT_EQ(reports[0].value("level", ""), "warn");
}

// A package of 200 files removed by the service's list while another program holds one of them: the
// removal retries with its pauses and either ends with the folder gone (the holder lets go during the
// second pause) or reports its failure; it never hangs on the files deleted beside the held one.
struct HeldRemovalCase {
    std::string name;
    std::optional<std::size_t> releaseAtPause;
};

// The file a folder listing names at the given place: with it held, the files listed before it are
// deleted and the deleting threads run ahead into the files after it before its deletion fails.
std::wstring ListedFile(const std::wstring& folder, std::size_t place) {
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW(Win32::JoinPath(folder, L"*").c_str(), &found);
    std::vector<std::wstring> files;
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                files.emplace_back(found.cFileName);
            }
        } while (::FindNextFileW(search, &found));
        ::FindClose(search);
    }
    return Win32::JoinPath(folder, files.at(place));
}

class HeldPackageRemoval : public StandInTest, public ::testing::WithParamInterface<HeldRemovalCase> {};

TEST_P(HeldPackageRemoval, RetriesWithItsTextsAndEndsInItsReport) {
    const HeldRemovalCase& c = GetParam();
    const std::wstring folder = InstallFolder(L"App.One");
    InstallFixture(L"app-one-1.0", folder, L"App.One", L"1.0");
    for (int i = 0; i < 200; ++i) {
        WriteTextFile(Win32::JoinPath(folder, L"data\\file-" + std::to_wstring(i) + L".txt"), "content");
    }
    const std::wstring held = ListedFile(Win32::JoinPath(folder, L"data"), 20);
    HeldFile holder(held, L"none");
    ServeRequiredPackages({});
    RecordedClock clock;
    clock.onPause = [&](std::size_t pause) {
        if (c.releaseAtPause == pause) {
            holder.Release();
        }
    };

    PackageUpdater::CheckAndApplyUpdates({});

    const std::size_t failures = c.releaseAtPause.value_or(3);
    EXPECT_EQ(LogLinesWith("[WARNING] Directory deletion failed: ").size(), failures);
    const auto reports = TelemetryReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].value("operationType", ""), "package-removal");
    EXPECT_TRUE(RegisteredIds().empty());
    if (c.releaseAtPause) {
        EXPECT_FALSE(Win32::DirectoryExists(folder));
        EXPECT_EQ(reports[0].value("level", ""), "info");
        EXPECT_EQ(LogLinesWith("[INFO] Removed installation directory: '" + Narrow(folder) + "'").size(), 1u);
    } else {
        EXPECT_TRUE(Win32::FileExists(held)) << "what is held stays where it was";
        EXPECT_EQ(reports[0].value("level", ""), "warn");
        EXPECT_EQ(IssueTypes(reports[0]), std::vector<std::string>{"directory-cleanup-failed"});
        EXPECT_EQ(LogLinesWith("[ERROR] Failed to remove installation directory '" + Narrow(folder) + "': ").size(),
                  1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Holders, HeldPackageRemoval,
                         ::testing::Values(HeldRemovalCase{"LetsGoDuringTheSecondPause", 2},
                                           HeldRemovalCase{"NeverLetsGo", std::nullopt}),
                         [](const auto& info) { return info.param.name; });

// --- Registrations name their folders in a hive their user can write: nothing is deleted on their word
// alone ---

struct RegisteredFolderCase {
    std::string name;
    // Makes the folder the registration of App.One names; returns it.
    std::function<std::wstring(const TemporaryDirectory& elsewhere)> make;
    // The end of the refusal's text, or none when the folder is the package's and goes.
    std::optional<std::string> refusal;
};

void PrintTo(const RegisteredFolderCase& c, std::ostream* out) { *out << c.name; }

class RegisteredFolderRemoval : public StandInTest, public ::testing::WithParamInterface<RegisteredFolderCase> {};

TEST_P(RegisteredFolderRemoval, DeletesOnlyAPackageFolderBelowThePackageRootThatHoldsItsManifestOrNothing) {
    const RegisteredFolderCase& c = GetParam();
    const TemporaryDirectory elsewhere;
    const std::wstring folder = c.make(elsewhere);
    RegisterPackage(L"App.One", L"1.0", folder);
    const std::vector<std::wstring> before = TreeEntries(folder);
    OperationIssues issues;

    EXPECT_TRUE(PackageUpdater::RemovePackage(*Registration(L"App.One"), issues)) << "the removal still counts as done";

    EXPECT_TRUE(RegisteredIds().empty());
    const auto reports = TelemetryReports();
    ASSERT_EQ(reports.size(), 1u);
    if (!c.refusal) {
        EXPECT_FALSE(Win32::DirectoryExists(folder));
        EXPECT_EQ(issues.Count(), 0);
        EXPECT_EQ(reports[0].value("level", ""), "info");
        return;
    }
    ASSERT_TRUE(Win32::DirectoryExists(folder));
    EXPECT_EQ(TreeEntries(folder), before) << "nothing in it is touched";
    EXPECT_EQ(IssueTypes(reports[0]), std::vector<std::string>{"directory-cleanup-failed"});
    EXPECT_EQ(reports[0].value("level", ""), "warn");
    const auto errors = LogLinesWith("[ERROR] Failed to remove installation directory '" + Narrow(folder) + "': ");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0], ::testing::EndsWith(*c.refusal));
    EXPECT_TRUE(LogLinesWith("Removed installation directory").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Folders, RegisteredFolderRemoval,
    ::testing::Values(
        RegisteredFolderCase{"ThePackagesOwnFolder",
                             [](const TemporaryDirectory&) {
                                 InstallFixture(L"app-one-1.0", InstallFolder(L"App.One"), L"App.One", L"1.0");
                                 return InstallFolder(L"App.One");
                             },
                             std::nullopt},
        RegisteredFolderCase{"AnEmptyFolderBelowTheRoot",
                             [](const TemporaryDirectory&) {
                                 Win32::CreateDirectories(InstallFolder(L"App.One"));
                                 return InstallFolder(L"App.One");
                             },
                             std::nullopt},
        RegisteredFolderCase{
            "APackageFolderOutsideThePackageRoot",
            [](const TemporaryDirectory& elsewhere) {
                InstallFixture(L"app-one-1.0", elsewhere.File(L"App.One"), L"App.One", L"1.0");
                return elsewhere.File(L"App.One");
            },
            "does not lie below the package root '" + Narrow(Win32::GetKnownFolderPath(FOLDERID_LocalAppData)) + "'"},
        RegisteredFolderCase{"AUsersFolderBelowTheRoot",
                             [](const TemporaryDirectory&) {
                                 WriteTextFile(InstallFolder(L"Someone\\Documents\\letter.txt"), "mine");
                                 return InstallFolder(L"Someone");
                             },
                             "holds no package manifest and is not empty"},
        RegisteredFolderCase{"AnotherPackagesFolder",
                             [](const TemporaryDirectory&) {
                                 Win32::CreateDirectories(InstallRoot());
                                 Download::ZipArchive::ExtractToDirectory(ArchivePath(L"other-package-1.0"),
                                                                          InstallFolder(L"Other"));
                                 return InstallFolder(L"Other");
                             },
                             "holds the manifest of 'Other.Package', not of 'App.One'"},
        RegisteredFolderCase{"AFolderWithAnUnreadableManifest",
                             [](const TemporaryDirectory&) {
                                 WriteTextFile(InstallFolder(L"Broken\\package-manifest.json"), "{broken");
                                 WriteTextFile(InstallFolder(L"Broken\\data.bin"), "data");
                                 return InstallFolder(L"Broken");
                             },
                             "holds no readable manifest of 'App.One'"}),
    [](const auto& info) { return info.param.name; });

// An update that moves a package elsewhere deletes the registered old folder only on the same terms.
TEST_F(StandInTest, AnUpdateLeavesARegisteredOldFolderOutsideThePackageRootAndSaysSo) {
    const TemporaryDirectory elsewhere;
    const std::wstring old = elsewhere.File(L"App.One");
    InstallFixture(L"app-one-1.0", old, L"App.One", L"1.0");
    const std::vector<std::wstring> before = TreeEntries(old);
    ServePackage({L"App.One", L"2.0", L"app-one-2.0"});
    ServeRequiredPackages({{L"App.One", L"2.0"}});

    PackageUpdater::CheckAndApplyUpdates({});

    EXPECT_EQ(Registration(L"App.One")->InstallDirectory, TestPackageFolder(L"App.One"));
    EXPECT_EQ(TreeEntries(old), before);
    const auto reports = TelemetryReports();
    ASSERT_EQ(reports.size(), 1u);
    ExpectReport(reports[0], {"package-update", "warn", "App.One", "1.0", "2.0", {"directory-cleanup-failed"}},
                 "update");
    EXPECT_EQ(LogLinesWith("[ERROR] Failed to remove old installation directory '" + Narrow(old) + "': ").size(), 1u);
    EXPECT_TRUE(LogLinesWith("Removed old version").empty());
}

// --- Old installation folders ---

TEST_F(RegistrationCheckTest, OldFolderIsDeletedWithEverythingInIt) {
    const std::wstring folder = InstallFolder(L"Old");
    WriteTextFile(Win32::JoinPath(folder, L"sub\\file.txt"), "old");
    ::SetFileAttributesW(Win32::JoinPath(folder, L"sub\\file.txt").c_str(), FILE_ATTRIBUTE_READONLY);

    PackageUpdater::CleanupOldPackageDirectory(folder, L"App.One");

    EXPECT_FALSE(Win32::DirectoryExists(folder));
    EXPECT_EQ(LogLinesWith("[INFO] Removed old version of 'App.One' from '" + Narrow(folder) + "'").size(), 1u);
    PackageUpdater::CleanupOldPackageDirectory(folder, L"App.One");
    EXPECT_EQ(LogLinesWith("Removed old version").size(), 1u);
}

TEST_F(RegistrationCheckTest, LockedOldFolderIsTriedThreeTimesThenLeftWithAWarning) {
    const std::wstring folder = InstallFolder(L"Old");
    const std::wstring file = Win32::JoinPath(folder, L"locked.txt");
    WriteTextFile(file, "held open");
    const Win32::UniqueHandle held(
        ::CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held.valid());

    PackageUpdater::CleanupOldPackageDirectory(folder, L"App.One");

    EXPECT_TRUE(Win32::FileExists(file));
    EXPECT_EQ(LogLinesWith("[INFO] Package cleanup attempt 1/3 failed (files locked), retrying in 5 seconds").size(),
              1u);
    EXPECT_EQ(LogLinesWith("[INFO] Package cleanup attempt 2/3 failed (files locked), retrying in 5 seconds").size(),
              1u);
    EXPECT_EQ(LogLinesWith("[WARNING] Failed to cleanup old package directory '" + Narrow(folder) + "': ").size(), 1u);
}

}  // namespace
}  // namespace Fenwix::Launcher::Tests
