#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/ExceptionExtensions.h"
#include "Launcher/Base/Names.h"
#include "Launcher/Telemetry/TelemetryReporter.h"
#include "Support/LauncherServiceTest.h"

namespace Fenwix::Launcher::Telemetry {
namespace {

using Models::InstallationType;
using Tests::MessageOf;
using Tests::Narrow;
using Json = nlohmann::ordered_json;
namespace Service = Tests::TestService;

constexpr wchar_t kTrackPath[] = L"/api/v1/track";

// The order is meaningful because Json is ordered_json, which keeps keys as they stand in the
// text; the default json type would sort them.
std::vector<std::string> Keys(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) {
        keys.push_back(item.key());
    }
    return keys;
}

class TelemetryReporterTest : public Tests::LauncherServiceTest {
protected:
    void SetUp() override {
        LauncherServiceTest::SetUp();
        // Tests that need another address overwrite this setting or clear it afterwards.
        PointApiBaseUriToService();
    }

    // The one report the service received.
    static Service::RecordedRequest OnlyReport() {
        const auto reports = RequestsTo(L"POST", kTrackPath);
        // Throws because the ASSERT macros work only in functions returning void. GoogleTest
        // reports the exception as a failure of the running test, and front() is never called on
        // an empty list.
        if (reports.size() != 1) {
            throw std::runtime_error("expected one report, got " + std::to_string(reports.size()));
        }
        return reports.front();
    }

    static Json OnlyReportBody() { return Json::parse(OnlyReport().body); }
};

TEST(TelemetryMappingTest, LevelsHaveTheirTexts) {
    EXPECT_EQ(TelemetryReporter::MapLevelToString(Reports::TelemetryLevel::Info), L"info");
    EXPECT_EQ(TelemetryReporter::MapLevelToString(Reports::TelemetryLevel::Warning), L"warn");
    EXPECT_EQ(TelemetryReporter::MapLevelToString(Reports::TelemetryLevel::Error), L"error");
    EXPECT_EQ(Narrow(MessageOf<Base::ArgumentError>(
                  [] { (void)TelemetryReporter::MapLevelToString(static_cast<Reports::TelemetryLevel>(7)); })),
              "Unknown telemetry level: 7 (Parameter 'level')");
}

TEST(TelemetryMappingTest, InstallationTypesHaveTheirTexts) {
    EXPECT_EQ(TelemetryReporter::MapInstallationTypeToString(InstallationType::PerUser), L"per-user");
    EXPECT_EQ(TelemetryReporter::MapInstallationTypeToString(InstallationType::MachineWide), L"machine-wide");
    EXPECT_EQ(TelemetryReporter::MapInstallationTypeToString(InstallationType::Virtualized), L"virtualized");
    // The number keeps its sign, so -1 must not show up as a large unsigned value.
    EXPECT_EQ(Narrow(MessageOf<Base::ArgumentError>(
                  [] { (void)TelemetryReporter::MapInstallationTypeToString(static_cast<InstallationType>(-1)); })),
              "Unknown installation type: -1 (Parameter 'installationType')");
}

TEST(TelemetryMappingTest, StatusCodesHavePascalCaseNames) {
    const std::vector<std::pair<int, std::wstring>> table = {{200, L"OK"},
                                                             {400, L"BadRequest"},
                                                             {404, L"NotFound"},
                                                             {429, L"TooManyRequests"},
                                                             {500, L"InternalServerError"},
                                                             {502, L"BadGateway"},
                                                             {503, L"ServiceUnavailable"},
                                                             {505, L"HttpVersionNotSupported"},
                                                             {599, L"599"},
                                                             {299, L"299"}};
    for (const auto& [code, name] : table) {
        EXPECT_EQ(TelemetryReporter::GetStatusCodeName(code), name) << code;
    }
}

TEST_F(TelemetryReporterTest, TrackAddressFollowsTheApiBaseUriSetting) {
    // A row with nullopt leaves the setting unwritten and gets the default address. An empty
    // setting does not fall back: it leaves the bare path. All trailing slashes are dropped, so
    // "///" does not double the separator, and a path such as /root is kept.
    const std::vector<std::pair<std::optional<std::wstring>, std::wstring>> table = {
        {std::nullopt, std::wstring(Base::Names::DefaultApiBaseUri) + kTrackPath},
        {L"https://updates.example.test///", L"https://updates.example.test/api/v1/track"},
        {L"https://updates.example.test/root", L"https://updates.example.test/root/api/v1/track"},
        {L"", L"/api/v1/track"}};
    for (const auto& [setting, expected] : table) {
        // Removes the address written by SetUp or by the row before; otherwise the nullopt row
        // would not see the default.
        Tests::ClearLauncherState();
        if (setting) {
            SetMachineSetting(L"ApiBaseUri", *setting);
        }
        EXPECT_EQ(TelemetryReporter::BuildTrackUri(), expected);
    }
}

TEST_F(TelemetryReporterTest, PackageReportCarriesIssuesAndPackagePart) {
    SetMachineSetting(L"CustomerId", L"Caf\u00E9 7");
    Reports::OperationIssues issues;
    for (const auto* message : {L"a", L"b", L"c", L"d", L"e"}) {
        issues.Add(L"package-installation-failed", message);
    }

    TelemetryReporter::ReportPackageOperation(L"App.One", L"2.0", L"1.0", L"update", Reports::TelemetryLevel::Warning,
                                              issues, 1234);

    const auto request = OnlyReport();
    EXPECT_EQ(request.Header(L"Content-Type"), L"application/json; charset=utf-8");
    EXPECT_FALSE(request.Header(L"User-Agent").has_value());
    EXPECT_EQ(request.Header(L"Content-Length"), std::to_wstring(request.body.size()));
    EXPECT_TRUE(std::all_of(request.body.begin(), request.body.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    const Json report = Json::parse(request.body);
    EXPECT_EQ(report["operationType"], "package-update");
    EXPECT_EQ(report["level"], "warn");
    EXPECT_EQ(report["errorMessage"], "a, b, c (+2 more)");
    ASSERT_EQ(report["errorDetails"].size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(Keys(report["errorDetails"][i]), (std::vector<std::string>{"type", "message", "timestamp"}));
        EXPECT_EQ(report["errorDetails"][i]["message"], std::string(1, static_cast<char>('a' + i)));
        EXPECT_EQ(report["errorDetails"][i]["timestamp"], Narrow(*issues.Items()[i].Timestamp));
    }
    EXPECT_EQ(report["packageInfo"], Json::parse(R"({"packageId":"App.One","fromVersion":"1.0","toVersion":"2.0",)"
                                                 R"("packageOperationType":"update","duration":1234})"));
    EXPECT_EQ(Keys(report["packageInfo"]),
              (std::vector<std::string>{"packageId", "fromVersion", "toVersion", "packageOperationType", "duration"}));
    EXPECT_EQ(report["systemInfo"]["customerId"], "Caf\xC3\xA9 7");
    EXPECT_NE(request.body.find(R"("customerId":"Caf\u00E9 7")"), std::string::npos);
    EXPECT_TRUE(report["systemInfo"]["userId"].is_null());
}

TEST_F(TelemetryReporterTest, OneIssueIsTheMessageAndARemovalMayLackVersions) {
    Reports::OperationIssues issues;
    issues.Add(L"package-removal-failed", L"Removal failed: the folder is locked.");

    TelemetryReporter::ReportPackageOperation(L"Tool", std::nullopt, std::nullopt, L"removal",
                                              Reports::TelemetryLevel::Error, issues, 0);

    const Json report = OnlyReportBody();
    EXPECT_EQ(report["operationType"], "package-removal");
    EXPECT_EQ(report["level"], "error");
    EXPECT_EQ(report["errorMessage"], "Removal failed: the folder is locked.");
    EXPECT_EQ(report["errorDetails"].size(), 1u);
    EXPECT_EQ(report["errorDetails"][0]["type"], "package-removal-failed");
    EXPECT_TRUE(report["packageInfo"]["fromVersion"].is_null());
    EXPECT_TRUE(report["packageInfo"]["toVersion"].is_null());
    EXPECT_EQ(report["packageInfo"]["packageOperationType"], "removal");
}

TEST_F(TelemetryReporterTest, AnUnknownOperationTypeReachesTheCallerAndSendsNothing) {
    for (const auto* type : {L"Install", L"uninstall", L""}) {
        EXPECT_EQ(MessageOf<Base::ArgumentError>([type] {
                      TelemetryReporter::ReportPackageOperation(L"App", L"1", std::nullopt, type,
                                                                Reports::TelemetryLevel::Info,
                                                                Reports::OperationIssues(), 5);
                  }),
                  L"Unknown package operation type: " + std::wstring(type) + L" (Parameter 'packageOperationType')");
    }
    EXPECT_TRUE(Service::Requests().empty());
}

TEST_F(TelemetryReporterTest, ErrorReportsCarryOneIssueWithTheFullMessage) {
    struct Case {
        void (*report)(const std::exception_ptr&);
        const char* operationType;
        const char* issueType;
    };
    for (const Case& row :
         {Case{&TelemetryReporter::ReportUnhandledException, "unhandled-exception", "unhandled-exception"},
          Case{&TelemetryReporter::ReportUpdateCheckFailed, "update-check", "update-check-failed"}}) {
        Service::Reset();
        std::exception_ptr error;
        try {
            try {
                throw Base::IoError(L"Disk gone.");
            } catch (...) {
                std::throw_with_nested(Base::InvalidOperationError(L"Update failed"));
            }
        } catch (...) {
            error = std::current_exception();
        }

        row.report(error);

        const Json report = OnlyReportBody();
        EXPECT_EQ(report["operationType"], row.operationType);
        EXPECT_EQ(report["level"], "error");
        const std::string fullMessage = Narrow(Base::ExceptionExtensions::GetFullMessage(error, 10));
        EXPECT_EQ(fullMessage, "InvalidOperationException: Update failed. IOException: Disk gone.");
        EXPECT_EQ(report["errorMessage"], fullMessage);
        ASSERT_EQ(report["errorDetails"].size(), 1u);
        EXPECT_EQ(report["errorDetails"][0]["type"], row.issueType);
        EXPECT_EQ(report["errorDetails"][0]["message"], fullMessage);
        EXPECT_TRUE(report["packageInfo"].is_null());
    }
}

TEST_F(TelemetryReporterTest, UninstallReportGoesThroughSendTelemetry) {
    Reports::OperationIssues issues;
    issues.Add(L"log-deletion-failed", L"x");

    TelemetryReporter::SendTelemetry(L"launcher-uninstall", Reports::TelemetryLevel::Warning, issues, std::nullopt);

    const Json report = OnlyReportBody();
    EXPECT_EQ(report["operationType"], "launcher-uninstall");
    EXPECT_EQ(report["level"], "warn");
    EXPECT_TRUE(report["packageInfo"].is_null());
}

TEST_F(TelemetryReporterTest, ARefusedReportLogsStatusAddressBodyAndPayload) {
    // The service answers, but with an error status. That is logged as two errors, one for the
    // answer and one for the payload, and without a warning.
    Service::Script({.path = kTrackPath, .status = 500, .body = "database down"});

    TelemetryReporter::ReportFirstStartup();

    // Taken from the recorded request, so the logged payload must equal the body that was really
    // sent.
    const std::string payload = OnlyReport().body;
    const std::string address = Narrow(ServiceUrl(kTrackPath));
    EXPECT_EQ(LogLinesWith("[ERROR] Telemetry request failed with status 500 InternalServerError - " + address +
                           ": database down")
                  .size(),
              1u);
    EXPECT_EQ(LogLinesWith("[ERROR] Request payload was: " + payload).size(), 1u);
    EXPECT_TRUE(LogLinesWith("[WARNING]").empty());
}

TEST_F(TelemetryReporterTest, ARefusingBodyIsLoggedUpTo64KiBWithAMarker) {
    // A character of two bytes straddles the limit: the log keeps only whole characters.
    const std::string body = std::string(65535, 'a') + "\xC3\xA9" + std::string(3 * 1024 * 1024, 'b');
    Service::Script({.path = kTrackPath, .status = 500, .body = body});

    TelemetryReporter::ReportFirstStartup();

    const auto lines = LogLinesWith("[ERROR] Telemetry request failed with status 500");
    ASSERT_EQ(lines.size(), 1u);
    // The half character is dropped, which leaves 65535 letters before the marker, although the
    // marker names the limit of 65536.
    EXPECT_THAT(lines[0], ::testing::EndsWith(": " + std::string(65535, 'a') +
                                              " [... the body goes on; only its first 65536 bytes are logged]"));
    EXPECT_EQ(LogLinesWith("[ERROR] Request payload was: " + OnlyReport().body).size(), 1u);
    // The shortened body and the payload fit into 80 KiB; the full answer of more than 3 MiB would
    // not.
    EXPECT_LT(Tests::ReadTodaysLog().size(), 80u * 1024);
}

TEST_F(TelemetryReporterTest, AnEmptyBaseAddressGivesOneWarning) {
    // With an empty base only the path remains, which has no scheme or host to send to.
    SetMachineSetting(L"ApiBaseUri", L"");

    EXPECT_NO_THROW(TelemetryReporter::ReportFirstStartup());

    // The search ends after the colon, so the wording of the cause is left open. Errors are kept
    // for answers with a refusing status, and here no answer arrives.
    EXPECT_EQ(LogLinesWith("[WARNING] Failed to send telemetry to /api/v1/track: ").size(), 1u);
    EXPECT_TRUE(LogLinesWith("[ERROR]").empty());
}

TEST_F(TelemetryReporterTest, AnUntrustedServiceGivesOneWarning) {
    // Replaces the address from SetUp, so the request goes to a service the reporter cannot
    // deliver to. The warning names the full address, including the track path.
    SetMachineSetting(L"ApiBaseUri", Service::UntrustedBaseAddress());

    EXPECT_NO_THROW(TelemetryReporter::ReportFirstStartup());

    EXPECT_EQ(LogLinesWith("[WARNING] Failed to send telemetry to " + Narrow(Service::UntrustedBaseAddress()) +
                           "/api/v1/track: ")
                  .size(),
              1u);
}

}  // namespace
}  // namespace Fenwix::Launcher::Telemetry
