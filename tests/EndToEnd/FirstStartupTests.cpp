#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "Launcher/System/SystemInformation.h"
#include "Support/LauncherServiceTest.h"

namespace Fenwix::Launcher::Tests {
namespace {

using Json = nlohmann::ordered_json;
namespace Service = TestService;

constexpr wchar_t kTrackPath[] = L"/api/v1/track";
const std::wstring kPackagesKey = L"SOFTWARE\\Fenwix\\Launcher\\Packages";

// The ordered JSON type keeps the keys as they stood in the text, so comparing this list checks
// their order as well as their names.
std::vector<std::string> Keys(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) {
        keys.push_back(item.key());
    }
    return keys;
}

bool IsTimestamp(const std::string& text) {
    // Two digits of fraction and an offset with a colon are required; regex_match accepts no text
    // before or after them.
    static const std::regex pattern(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{2}[+-]\d{2}:\d{2})");
    return std::regex_match(text, pattern);
}

class FirstStartupTest : public LauncherServiceTest {
protected:
    void SetUp() override {
        LauncherServiceTest::SetUp();
        PointApiBaseUriToService();
    }

    static void RunUpdateMode() {
        // A fatal assertion leaves only this helper, so the calling test still runs its own checks
        // afterwards.
        const auto result = RunLauncher({L"--update"});
        ASSERT_FALSE(result.timedOut) << result.output;
        EXPECT_EQ(result.exitCode, 0u) << result.output;
    }
};

TEST_F(FirstStartupTest, UpdateModeWithoutPackagesSendsOneContractReport) {
    RunUpdateMode();

    const auto reports = RequestsTo(L"POST", kTrackPath);
    ASSERT_EQ(reports.size(), 1u);
    const std::string& body = reports[0].body;
    EXPECT_EQ(reports[0].Header(L"Content-Type"), L"application/json; charset=utf-8");
    EXPECT_FALSE(reports[0].Header(L"User-Agent").has_value());
    EXPECT_TRUE(std::all_of(body.begin(), body.end(), [](char c) { return c >= ' ' && c < 0x7F; })) << body;
    EXPECT_EQ(body.find('+'), std::string::npos) << body;
    const Json report = Json::parse(body);
    EXPECT_EQ(Keys(report), (std::vector<std::string>{"operationType", "level", "errorMessage", "errorDetails",
                                                      "timestamp", "systemInfo", "packageInfo"}));
    EXPECT_EQ(report["operationType"], "first-startup");
    EXPECT_EQ(report["level"], "info");
    EXPECT_TRUE(report["errorMessage"].is_null());
    EXPECT_TRUE(report["errorDetails"].is_null());
    EXPECT_TRUE(report["packageInfo"].is_null());
    const std::string timestamp = report["timestamp"];
    EXPECT_TRUE(IsTimestamp(timestamp)) << timestamp;
    if (timestamp[22] == '+') {
        EXPECT_NE(body.find("\\u002B" + timestamp.substr(23)), std::string::npos) << body;
    }

    const Json& system = report["systemInfo"];
    EXPECT_EQ(Keys(system), (std::vector<std::string>{"customerId", "userId", "deviceId", "installationType",
                                                      "launcherVersion", "architecture", "windowsVersion", "language",
                                                      "browserVersions", "office365Version"}));
    EXPECT_TRUE(system["customerId"].is_null());
    EXPECT_TRUE(system["userId"].is_null());
    EXPECT_EQ(system["installationType"], "per-user");
    EXPECT_EQ(system["launcherVersion"], Narrow(System::SystemInformation::GetLauncherVersion()));
    for (const char* key : {"deviceId", "architecture", "windowsVersion", "language"}) {
        EXPECT_TRUE(system[key].is_string() && !system[key].get<std::string>().empty()) << key;
    }
    EXPECT_TRUE(system["browserVersions"].is_array());
    for (const auto& browser : system["browserVersions"]) {
        EXPECT_EQ(Keys(browser), (std::vector<std::string>{"name", "version", "isDefault"}));
        EXPECT_TRUE(browser["isDefault"].is_boolean());
    }
}

TEST_F(FirstStartupTest, ReportCarriesTheConfiguredIds) {
    WriteRegistryString(HKEY_CURRENT_USER, L"SOFTWARE\\Fenwix\\Launcher", L"CustomerId", L"Kunde \u00C4");
    WriteRegistryString(HKEY_CURRENT_USER, L"SOFTWARE\\Fenwix\\Launcher", L"UserId", L"user-1");

    RunUpdateMode();

    const auto reports = RequestsTo(L"POST", kTrackPath);
    ASSERT_EQ(reports.size(), 1u);
    // In a raw string the escape stays six separate characters, so this finds the escaped form in
    // the body and not the letter itself.
    EXPECT_NE(reports[0].body.find(R"("customerId":"Kunde \u00C4","userId":"user-1")"), std::string::npos)
        << reports[0].body;
}

TEST_F(FirstStartupTest, NoReportWhileAPackageIsRegistered) {
    // Writing one value is enough to create the package's key, which makes the package count as
    // registered.
    WriteRegistryString(HKEY_CURRENT_USER, kPackagesKey + L"\\App.One", L"Version", L"1.0");

    RunUpdateMode();

    // Other reports are allowed here; only the first-startup one must be missing.
    for (const auto& report : RequestsTo(L"POST", kTrackPath)) {
        EXPECT_EQ(report.body.find("first-startup"), std::string::npos) << report.body;
    }
}

TEST_F(FirstStartupTest, ARefusedReportGivesTheTwoErrorLines) {
    Service::Script({.path = kTrackPath, .method = L"POST", .status = 500, .body = "try again later"});

    RunUpdateMode();

    const auto reports = RequestsTo(L"POST", kTrackPath);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(LogLinesWith("[ERROR] Telemetry request failed with status 500 InternalServerError - " +
                           Narrow(ServiceUrl(kTrackPath)) + ": try again later")
                  .size(),
              1u);
    // The logged payload must equal the body that the service received, character for character.
    EXPECT_EQ(LogLinesWith("[ERROR] Request payload was: " + reports[0].body).size(), 1u);
}

TEST_F(FirstStartupTest, AStalledServiceReleasesTheLauncherAfterThirtySeconds) {
    // The delay is far beyond the upper limit checked below, so a run that ends in time shows that
    // the launcher gave up by itself.
    Service::Script({.path = kTrackPath, .method = L"POST", .delay = std::chrono::seconds(120)});
    const auto started = std::chrono::steady_clock::now();

    RunUpdateMode();

    const auto waited = std::chrono::steady_clock::now() - started;
    // The bounds leave one second of tolerance below the thirty and room above for the rest of the
    // run.
    EXPECT_GE(waited, std::chrono::seconds(29));
    EXPECT_LT(waited, std::chrono::seconds(60));
    // A single request shows that the launcher did not try again after the timeout.
    EXPECT_EQ(RequestsTo(L"POST", kTrackPath).size(), 1u);
    EXPECT_EQ(LogLinesWith("[WARNING] Failed to send telemetry to " + Narrow(ServiceUrl(kTrackPath)) + ": ").size(),
              1u);
    // A timeout gives one warning, not the error lines of an answer with a failing status.
    EXPECT_TRUE(LogLinesWith("Telemetry request failed").empty());
    EXPECT_EQ(LogLinesWith("[INFO] Starting launcher in update mode").size(), 1u);
}

}  // namespace
}  // namespace Fenwix::Launcher::Tests
