#include <gtest/gtest.h>

#include <string>

#include "Launcher/Models/PackageJsonContext.h"

namespace Fenwix::Launcher::Reports {
namespace {

const Models::PackageJsonContext& Contract() { return Models::PackageJsonContext::Default(); }

SystemInfo GermanPerUserSystem() {
    return SystemInfo{
        L"M\u00FCller+S\u00F6hne",
        std::nullopt,
        L"6f1e2a3b-0000-4c5d-9e8f-123456789abc",
        L"per-user",
        L"1.0.0.30",
        L"x64",
        L"10.0.19045",
        L"de-DE",
        std::vector<std::optional<Reports::BrowserInfo>>{Reports::BrowserInfo{L"Chrome", L"120.0.6099.130", true},
                                                         Reports::BrowserInfo{L"Edge", L"unknown", false}},
        std::nullopt};
}

TEST(TelemetryReportJson, PackageReportIsWrittenByteForByte) {
    const OperationIssue locked{L"file-locked", L"Datei \"app.exe\" gesperrt: Zugriff verweigert",
                                L"2026-12-19 14:39:01.12+01:00"};
    const OperationIssue registry{L"registry-application-failed", L"Caf\u00E9 & <Tee> 'x' `y` \\ \t\U0001F600",
                                  L"2026-12-19 14:39:02.50+01:00"};
    const TelemetryReport report{L"package-update",
                                 L"warn",
                                 *locked.Message + L", " + *registry.Message,
                                 std::vector<std::optional<OperationIssue>>{locked, registry},
                                 L"2026-12-19 14:39:03.07+01:00",
                                 GermanPerUserSystem(),
                                 PackageInfo{L"Fenwix.Tool", L"1.0", L"2.0", L"update", 1234}};

    const std::string expected =
        R"({"operationType":"package-update","level":"warn",)"
        R"("errorMessage":"Datei \u0022app.exe\u0022 gesperrt: Zugriff verweigert, )"
        R"(Caf\u00E9 \u0026 \u003CTee\u003E \u0027x\u0027 \u0060y\u0060 \\ \t\uD83D\uDE00",)"
        R"("errorDetails":[{"type":"file-locked","message":"Datei \u0022app.exe\u0022 gesperrt: Zugriff verweigert",)"
        R"("timestamp":"2026-12-19 14:39:01.12\u002B01:00"},{"type":"registry-application-failed",)"
        R"("message":"Caf\u00E9 \u0026 \u003CTee\u003E \u0027x\u0027 \u0060y\u0060 \\ \t\uD83D\uDE00",)"
        R"("timestamp":"2026-12-19 14:39:02.50\u002B01:00"}],"timestamp":"2026-12-19 14:39:03.07\u002B01:00",)"
        R"("systemInfo":{"customerId":"M\u00FCller\u002BS\u00F6hne","userId":null,)"
        R"("deviceId":"6f1e2a3b-0000-4c5d-9e8f-123456789abc","installationType":"per-user",)"
        R"("launcherVersion":"1.0.0.30","architecture":"x64","windowsVersion":"10.0.19045","language":"de-DE",)"
        R"("browserVersions":[{"name":"Chrome","version":"120.0.6099.130","isDefault":true},)"
        R"({"name":"Edge","version":"unknown","isDefault":false}],"office365Version":null},)"
        R"("packageInfo":{"packageId":"Fenwix.Tool","fromVersion":"1.0","toVersion":"2.0",)"
        R"("packageOperationType":"update","duration":1234}})";
    EXPECT_EQ(Contract().TelemetryReport().WriteUtf8(report), expected);
}

TEST(TelemetryReportJson, FirstStartupReportKeepsEveryKeyWithNullAndAnEmptyBrowserArray) {
    SystemInfo system = GermanPerUserSystem();
    system.CustomerId = std::nullopt;
    system.BrowserVersions.emplace();
    const TelemetryReport report{
        L"first-startup", L"info", std::nullopt, std::nullopt, L"2026-12-19 09:00:00.00-05:00", system, std::nullopt};

    const std::string expected =
        R"({"operationType":"first-startup","level":"info","errorMessage":null,"errorDetails":null,)"
        R"("timestamp":"2026-12-19 09:00:00.00-05:00","systemInfo":{"customerId":null,"userId":null,)"
        R"("deviceId":"6f1e2a3b-0000-4c5d-9e8f-123456789abc","installationType":"per-user",)"
        R"("launcherVersion":"1.0.0.30","architecture":"x64","windowsVersion":"10.0.19045","language":"de-DE",)"
        R"("browserVersions":[],"office365Version":null},"packageInfo":null})";
    EXPECT_EQ(Contract().TelemetryReport().WriteUtf8(report), expected);
}

TEST(TelemetryReportJson, AbsentTextInANonOptionalMemberIsWrittenAsNull) {
    const PackageInfo removal{L"Fenwix.Tool", std::nullopt, std::nullopt, L"removal", 0};
    EXPECT_EQ(Contract().PackageInfo().WriteUtf8(removal),
              R"({"packageId":"Fenwix.Tool","fromVersion":null,"toVersion":null,"packageOperationType":"removal",)"
              R"("duration":0})");
    EXPECT_EQ(Contract().PackageInfo().WriteUtf8(PackageInfo{L"", std::nullopt, L"", L"install", -5}),
              R"({"packageId":"","fromVersion":null,"toVersion":"","packageOperationType":"install","duration":-5})");
}

TEST(TelemetryReportJson, AWrittenReportReadsBackUnderTheSameContract) {
    const TelemetryReport report{L"update-check",
                                 L"error",
                                 L"m",
                                 std::vector<std::optional<OperationIssue>>{
                                     OperationIssue{L"update-check-failed", L"m", L"2026-01-01 00:00:00.00+00:00"}},
                                 L"2026-01-01 00:00:00.01+00:00",
                                 GermanPerUserSystem(),
                                 std::nullopt};
    EXPECT_EQ(Contract().TelemetryReport().Read(Contract().TelemetryReport().WriteUtf8(report)), report);
    const auto empty = Contract().TelemetryReport().Read("{}");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(*empty, TelemetryReport{});
}

}  // namespace
}  // namespace Fenwix::Launcher::Reports
