#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/Names.h"
#include "Launcher/Base/Text.h"
#include "Launcher/Service/PackageApiClient.h"
#include "Launcher/System/SystemInformation.h"
#include "Support/LauncherServiceTest.h"

namespace Fenwix::Launcher::Service {
namespace {

using Models::InstalledPackage;
using Models::PackageDownloadInfo;
using Models::PackageVersionInfo;
using Tests::MessageOf;
using Tests::Narrow;
namespace Service = Tests::TestService;
using namespace std::chrono_literals;

constexpr wchar_t kCurrentPath[] = L"/api/v1/package-config/current";

InstalledPackage Registered(std::wstring id, std::optional<std::wstring> version) {
    InstalledPackage package;
    package.PackageId = std::move(id);
    package.Version = std::move(version);
    return package;
}

class PackageApiClientTest : public Tests::LauncherServiceTest {};

struct CurrentPackagesCase {
    const char* name;
    std::optional<std::wstring> customerId;
    std::optional<std::wstring> userId;
    std::optional<std::vector<InstalledPackage>> installed;
    std::wstring expectedSuffix;
};

class CurrentPackagesUriTest : public PackageApiClientTest,
                               public ::testing::WithParamInterface<CurrentPackagesCase> {};

TEST_P(CurrentPackagesUriTest, BuildsTheQueryOnTheBaseAddress) {
    SetMachineSetting(L"ApiBaseUri", L"https://updates.example.test/root//");
    const auto& row = GetParam();
    EXPECT_EQ(Narrow(PackageApiClient::BuildCurrentPackagesUri(row.customerId, row.userId, row.installed)),
              "https://updates.example.test/root/api/v1/package-config/current" + Narrow(row.expectedSuffix));
}

INSTANTIATE_TEST_SUITE_P(
    Table, CurrentPackagesUriTest,
    ::testing::Values(CurrentPackagesCase{"CustomerAndVersionedPackages", L"Customer 7", std::nullopt,
                                          std::vector{Registered(L"App.One", L"1.2.0"), Registered(L"Tool", L"")},
                                          L"?customerId=Customer+7&installed=App.One%3a1.2.0"},
                      CurrentPackagesCase{"NothingGiven", std::nullopt, std::nullopt, std::nullopt, L""},
                      CurrentPackagesCase{"EmptyTextsAndList", L"", L"", std::vector<InstalledPackage>{}, L""},
                      CurrentPackagesCase{"UserOnlyWithUtf8", std::nullopt, L"J\u00F6rg & Co", std::nullopt,
                                          L"?userId=J%c3%b6rg+%26+Co"},
                      CurrentPackagesCase{"RepeatedInstalledInListOrder", L"C", L"U",
                                          std::vector{Registered(L"b", L"2"), Registered(L"a", std::nullopt),
                                                      Registered(L"a", L"1~x/y")},
                                          L"?customerId=C&userId=U&installed=b%3a2&installed=a%3a1%7ex%2fy"}),
    [](const auto& info) { return std::string(info.param.name); });

struct DownloadUriCase {
    const char* name;
    std::wstring packageId;
    std::wstring version;
    std::optional<std::wstring> currentVersion;
    std::wstring expectedSuffix;
};

class PackageDownloadUriTest : public PackageApiClientTest, public ::testing::WithParamInterface<DownloadUriCase> {};

TEST_P(PackageDownloadUriTest, EscapesTheSegmentsAndFormEncodesTheCurrentVersion) {
    SetMachineSetting(L"ApiBaseUri", L"https://updates.example.test/");
    const auto& row = GetParam();
    EXPECT_EQ(Narrow(PackageApiClient::BuildPackageDownloadUri(row.packageId, row.version, row.currentVersion)),
              "https://updates.example.test/api/v1/packages/" + Narrow(row.expectedSuffix));
}

INSTANTIATE_TEST_SUITE_P(Table, PackageDownloadUriTest,
                         ::testing::Values(DownloadUriCase{"BlanksInIdAndVersion", L"My App", L"1.0 beta", std::nullopt,
                                                           L"My%20App/1.0%20beta"},
                                           DownloadUriCase{"CurrentVersion", L"My App", L"1.0 beta", L"0.9",
                                                           L"My%20App/1.0%20beta?currentVersion=0.9"},
                                           DownloadUriCase{"EmptyCurrentVersion", L"App", L"2", L"", L"App/2"},
                                           DownloadUriCase{"SlashesAndUnreserved", L"a/b", L"1.0-rc_1~x", L"1.0 beta+1",
                                                           L"a%2Fb/1.0-rc_1~x?currentVersion=1.0+beta%2b1"},
                                           DownloadUriCase{"NonAscii", L"Caf\u00E9", L"1", std::nullopt,
                                                           L"Caf%C3%A9/1"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PackageApiClientTest, WithoutTheSettingTheBuiltInAddressIsUsed) {
    EXPECT_EQ(PackageApiClient::BuildCurrentPackagesUri(std::nullopt, std::nullopt, std::nullopt),
              std::wstring(Base::Names::DefaultApiBaseUri) + kCurrentPath);
    EXPECT_TRUE(Base::Names::DefaultApiBaseUri.starts_with(L"https://"));
    EXPECT_FALSE(Base::Names::DefaultApiBaseUri.ends_with(L"/"));
}

TEST_F(PackageApiClientTest, AnEmptySettingGivesNoAbsoluteUrlAndAFormatError) {
    SetMachineSetting(L"ApiBaseUri", L"");
    EXPECT_EQ(PackageApiClient::BuildCurrentPackagesUri(std::nullopt, std::nullopt, std::nullopt), kCurrentPath);
    EXPECT_THROW((void)PackageApiClient::GetRequiredPackages(std::nullopt, std::nullopt, std::nullopt),
                 Base::FormatError);
}

TEST_F(PackageApiClientTest, UserAgentIsComposedFromTheSystemFacts) {
    using namespace System::SystemInformation;
    const std::wstring expected = L"Fenwix-Launcher/" + GetLauncherVersion() + L" (Windows NT " + GetWindowsVersion() +
                                  L"; " + GetWindowsArchitecture() + L"; " + GetSystemLanguage() + L")";
    EXPECT_EQ(PackageApiClient::ComposeUserAgent(), expected);
    EXPECT_EQ(PackageApiClient::BuildUserAgentHeader(), expected);
    EXPECT_EQ(PackageApiClient::BuildUserAgentHeader().find_first_of(L"\r\n\t"), std::wstring::npos);
}

TEST_F(PackageApiClientTest, RequiredPackagesRequestCarriesTheQueryAndUserAgent) {
    PointApiBaseUriToService();
    Service::Script({.path = kCurrentPath,
                     .body = R"([{"packageId":"App.One","version":"2.0"},null,)"
                             R"({"packageId":"Tool","version":"1.0","channel":{"deep":[1,2]}}])"});

    const auto packages = PackageApiClient::GetRequiredPackages(
        L"Customer 7", std::nullopt, std::vector{Registered(L"App.One", L"1.2.0"), Registered(L"Tool", L"")});

    ASSERT_EQ(packages.size(), 3u);
    EXPECT_EQ(packages[0], (PackageVersionInfo{L"App.One", L"2.0"}));
    EXPECT_FALSE(packages[1].has_value());
    EXPECT_EQ(packages[2], (PackageVersionInfo{L"Tool", L"1.0"}));
    const auto requests = RequestsTo(L"GET", kCurrentPath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].query, L"customerId=Customer+7&installed=App.One%3a1.2.0");
    EXPECT_EQ(requests[0].Header(L"User-Agent"), PackageApiClient::BuildUserAgentHeader());
    const std::string url = Narrow(ServiceUrl(kCurrentPath)) + "?customerId=Customer+7&installed=App.One%3a1.2.0";
    EXPECT_EQ(LogLinesWith("[INFO] Checking for updates, at " + url).size(), 1u);
}

TEST_F(PackageApiClientTest, RequiredPackagesReplyNullOrEmptyGivesAnEmptyList) {
    PointApiBaseUriToService();
    for (const std::string body : {"null", "[]", " \r\n null \n"}) {
        Service::Reset();
        Service::Script({.path = kCurrentPath, .body = body});
        EXPECT_TRUE(PackageApiClient::GetRequiredPackages(std::nullopt, std::nullopt, std::nullopt).empty()) << body;
    }
}

TEST_F(PackageApiClientTest, RequiredPackagesReplyBreakingTheContractIsAReadError) {
    PointApiBaseUriToService();
    for (const std::string body :
         {R"([{"PackageId":"a","version":"1"}])", R"({"packageId":"a","version":"1"})", "<html></html>", ""}) {
        Service::Reset();
        Service::Script({.path = kCurrentPath, .body = body});
        EXPECT_THROW((void)PackageApiClient::GetRequiredPackages(std::nullopt, std::nullopt, std::nullopt),
                     Base::JsonReadError)
            << body;
    }
}

TEST_F(PackageApiClientTest, RequiredPackagesFailedStatusNamesStatusReasonAndUrl) {
    PointApiBaseUriToService();
    const std::string url = Narrow(ServiceUrl(kCurrentPath)) + "?userId=u";
    Service::Script({.path = kCurrentPath, .status = 503, .body = R"([{"packageId":"a","version":"1"}])"});
    EXPECT_EQ(Narrow(MessageOf<Base::HttpRequestError>(
                  [] { (void)PackageApiClient::GetRequiredPackages(std::nullopt, L"u", std::nullopt); })),
              "503 Service Unavailable - " + url);

    Service::Reset();
    Service::Script({.path = kCurrentPath, .status = 500, .reason = L""});
    EXPECT_EQ(Narrow(MessageOf<Base::HttpRequestError>(
                  [] { (void)PackageApiClient::GetRequiredPackages(std::nullopt, L"u", std::nullopt); })),
              "500  - " + url);

    // A redirect that names no target is a failed status like any other.
    Service::Reset();
    Service::Script({.path = kCurrentPath, .status = 302});
    EXPECT_EQ(Narrow(MessageOf<Base::HttpRequestError>(
                  [] { (void)PackageApiClient::GetRequiredPackages(std::nullopt, L"u", std::nullopt); })),
              "302 Found - " + url);
}

TEST_F(PackageApiClientTest, RedirectToHttpIsRefusedSayingSo) {
    PointApiBaseUriToService();
    const std::wstring target = L"http://127.0.0.1:" + std::to_wstring(Service::ControlPort()) + L"/health";
    Service::Script({.path = kCurrentPath, .status = 302, .headers = {{L"Location", target}}});

    const std::wstring message = MessageOf<Base::HttpRequestError>(
        [] { (void)PackageApiClient::GetRequiredPackages(std::nullopt, std::nullopt, std::nullopt); });

    EXPECT_EQ(message, L"GET " + ServiceUrl(kCurrentPath) + L" refused the redirect from https to http: 302 Found, " +
                           L"Location " + target);
    EXPECT_EQ(Service::Requests().size(), 1u);
}

TEST_F(PackageApiClientTest, DownloadInfoRequestCarriesPathQueryAndUserAgent) {
    PointApiBaseUriToService();
    const std::wstring path = L"/api/v1/packages/My%20App/1.0%20beta";
    Service::Script({.path = path,
                     .body = R"({"downloadBaseUri":"https://cdn.example.test/","full":"my-app/full.zip",)"
                             R"("slim":null,"packageManifestHash":"ABC","unlisted":[{}]})"});

    const auto info = PackageApiClient::GetPackageDownloadInfo(L"My App", L"1.0 beta", L"0.9");

    EXPECT_EQ(info, (PackageDownloadInfo{L"https://cdn.example.test/", L"my-app/full.zip", std::nullopt, L"ABC"}));
    const auto requests = RequestsTo(L"GET", path);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].query, L"currentVersion=0.9");
    EXPECT_EQ(requests[0].Header(L"User-Agent"), PackageApiClient::BuildUserAgentHeader());
    EXPECT_EQ(
        LogLinesWith("[INFO] Getting package download info from " + Narrow(ServiceUrl(path)) + "?currentVersion=0.9")
            .size(),
        1u);
}

struct DownloadBaseCase {
    const char* name;
    std::optional<std::wstring> setting;
    std::wstring expected;
};

class DownloadBaseUriSettingTest : public PackageApiClientTest,
                                   public ::testing::WithParamInterface<DownloadBaseCase> {};

TEST_P(DownloadBaseUriSettingTest, ReplacesTheServiceAddressOnlyWithText) {
    PointApiBaseUriToService();
    if (GetParam().setting) {
        SetMachineSetting(L"DownloadBaseUri", *GetParam().setting);
    }
    Service::Script({.path = L"/api/v1/packages/App/2",
                     .body = R"({"downloadBaseUri":"https://cdn.example.test","full":"f.zip","slim":"s.zip",)"
                             R"("packageManifestHash":"H"})"});

    const auto info = PackageApiClient::GetPackageDownloadInfo(L"App", L"2", std::nullopt);

    EXPECT_EQ(info, (PackageDownloadInfo{GetParam().expected, L"f.zip", L"s.zip", L"H"}));
    EXPECT_EQ(RequestsTo(L"GET", L"/api/v1/packages/App/2").at(0).query, L"");
}

INSTANTIATE_TEST_SUITE_P(Table, DownloadBaseUriSettingTest,
                         ::testing::Values(DownloadBaseCase{"Absent", std::nullopt, L"https://cdn.example.test"},
                                           DownloadBaseCase{"Empty", L"", L"https://cdn.example.test"},
                                           DownloadBaseCase{"Text", L"https://mirror.example.test/pkgs",
                                                            L"https://mirror.example.test/pkgs"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ErrorBodyCase {
    const char* name;
    int status;
    std::string body;
    std::string expectedMiddle;  // between "<status> <reason> - " and the URL
};

class DownloadInfoErrorTest : public PackageApiClientTest, public ::testing::WithParamInterface<ErrorBodyCase> {};

TEST_P(DownloadInfoErrorTest, ErrorTextUsesTheBodyWhenItReads) {
    PointApiBaseUriToService();
    const auto& row = GetParam();
    Service::Script({.path = L"/api/v1/packages/Missing/1.0", .status = row.status, .body = row.body});
    const std::string reason = row.status == 404 ? "Not Found" : "Internal Server Error";

    const std::wstring message = MessageOf<Base::HttpRequestError>(
        [] { (void)PackageApiClient::GetPackageDownloadInfo(L"Missing", L"1.0", std::nullopt); });

    EXPECT_EQ(Narrow(message), std::to_string(row.status) + " " + reason + " - " + row.expectedMiddle +
                                   Narrow(ServiceUrl(L"/api/v1/packages/Missing/1.0")));
}

INSTANTIATE_TEST_SUITE_P(
    Table, DownloadInfoErrorTest,
    ::testing::Values(
        ErrorBodyCase{"CodeAndMessage", 404, R"({"errorCode":12,"message":"No such package","status":404})",
                      "Error 12: 'No such package' - "},
        ErrorBodyCase{"MessageOnly", 500, R"({"message":"Down","metadata":{"a":[1,{"b":null}]}})", "'Down' - "},
        ErrorBodyCase{"EmptyObject", 404, "{}", "'' - "},
        ErrorBodyCase{"NullCodeAndMessage", 404, R"({"errorCode":null,"message":null})", "'' - "},
        ErrorBodyCase{"HtmlBody", 404, "<html><body>Not here</body></html>", ""},
        ErrorBodyCase{"CodeAsString", 404, R"({"errorCode":"12","message":"x"})", ""},
        ErrorBodyCase{"NullBody", 404, "null", ""}, ErrorBodyCase{"WhiteSpace", 500, " \r\n\t ", ""},
        ErrorBodyCase{"NoBody", 404, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PackageApiClientTest, DownloadInfoNullIsAnInvalidOperation) {
    PointApiBaseUriToService();
    Service::Script({.path = L"/api/v1/packages/App/1.0", .body = "null"});
    EXPECT_EQ(Narrow(MessageOf<Base::InvalidOperationError>(
                  [] { (void)PackageApiClient::GetPackageDownloadInfo(L"App", L"1.0", std::nullopt); })),
              "API returned null download info for package 'App' version 1.0");
}

TEST_F(PackageApiClientTest, DownloadInfoWithoutFullIsAReadError) {
    PointApiBaseUriToService();
    Service::Script({.path = L"/api/v1/packages/App/1.0",
                     .body = R"({"downloadBaseUri":"https://cdn.example.test","packageManifestHash":"H"})"});
    EXPECT_THROW((void)PackageApiClient::GetPackageDownloadInfo(L"App", L"1.0", std::nullopt), Base::JsonReadError);
}

TEST_F(PackageApiClientTest, AReplySlowerThanThirtySecondsIsCancelled) {
    PointApiBaseUriToService();
    Service::Script({.path = kCurrentPath, .body = "[]", .delay = 90s});
    const auto started = std::chrono::steady_clock::now();

    EXPECT_THROW((void)PackageApiClient::GetRequiredPackages(std::nullopt, std::nullopt, std::nullopt),
                 Base::CancellationError);

    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, 29s);
    EXPECT_LT(waited, 60s);
}

}  // namespace
}  // namespace Fenwix::Launcher::Service
