#include "Launcher/Service/PackageApiClient.h"

#include <algorithm>
#include <chrono>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/Names.h"
#include "Launcher/Base/Text.h"
#include "Launcher/Base/UrlEncoding.h"
#include "Launcher/Logging/Logger.h"
#include "Launcher/Registry/RegistrySettings.h"
#include "Launcher/System/SystemInformation.h"

namespace Fenwix::Launcher::Service::PackageApiClient {
namespace {

using Base::UrlEncoding::QueryPair;
using Models::PackageJsonContext;

constexpr std::chrono::seconds kRequestTimeout{30};

const Win32::HttpClient& SharedClient() {
    static const std::unique_ptr<Win32::HttpClient> client = CreateHttpClient();
    return *client;
}

std::wstring BaseAddress() {
    return Base::UrlEncoding::ResolveBaseAddress(Registry::RegistrySettings::ApiBaseUri(),
                                                 Base::Names::DefaultApiBaseUri);
}

using Base::Text::HasText;

// "<code> <reason> - " as every failed reply's error text begins.
std::wstring StatusPrefix(const Win32::HttpResponse& response) {
    return std::to_wstring(response.StatusCode()) + L" " + response.ReasonPhrase() + L" - ";
}

std::wstring DescribeErrorBody(const Models::ApiErrorResponse& body) {
    std::wstring text;
    if (body.ErrorCode.has_value()) {
        text += L"Error " + std::to_wstring(*body.ErrorCode) + L": ";
    }
    return text + L"'" + body.Message.value_or(std::wstring()) + L"' - ";
}

// The service's error body is a courtesy: a reply that cannot be read or parsed still fails with the
// status alone.
std::wstring DescribeFailedDownloadInfoReply(Win32::HttpResponse& response, const std::wstring& url) {
    const std::wstring prefix = StatusPrefix(response);
    try {
        const std::wstring body = response.ReadAllText();
        if (!Base::Text::IsBlank(body)) {
            if (const auto error = PackageJsonContext::Default().ApiErrorResponse().Read(std::wstring_view(body))) {
                return prefix + DescribeErrorBody(*error) + url;
            }
        }
    } catch (...) {
    }
    return prefix + url;
}

}  // namespace

std::wstring ComposeUserAgent() {
    using namespace System::SystemInformation;
    std::wstring text = std::wstring(Base::Names::UserAgentProduct) + L"/" + GetLauncherVersion();
    text += L" (Windows NT " + GetWindowsVersion();
    text += L"; " + GetWindowsArchitecture();
    text += L"; " + GetSystemLanguage() + L")";
    return text;
}

std::wstring BuildUserAgentHeader() {
    std::wstring text = ComposeUserAgent();
    std::erase_if(text, [](wchar_t c) { return c == L'\r' || c == L'\n' || c == L'\t'; });
    return text;
}

std::unique_ptr<Win32::HttpClient> CreateHttpClient() {
    return std::make_unique<Win32::HttpClient>(
        Win32::HttpClientOptions{.userAgent = BuildUserAgentHeader(), .requestTimeout = kRequestTimeout});
}

std::wstring BuildCurrentPackagesUri(const std::optional<std::wstring>& customerId,
                                     const std::optional<std::wstring>& userId,
                                     const std::optional<std::vector<Models::InstalledPackage>>& installedPackages) {
    std::vector<QueryPair> query;
    if (HasText(customerId)) {
        query.emplace_back(L"customerId", *customerId);
    }
    if (HasText(userId)) {
        query.emplace_back(L"userId", *userId);
    }
    if (installedPackages.has_value()) {
        for (const auto& package : *installedPackages) {
            if (HasText(package.Version)) {
                query.emplace_back(L"installed", package.PackageId.value_or(std::wstring()) + L":" + *package.Version);
            }
        }
    }
    return Base::UrlEncoding::AppendQuery(BaseAddress() + L"/api/v1/package-config/current", query);
}

std::wstring BuildPackageDownloadUri(const std::wstring& packageId, const std::wstring& version,
                                     const std::optional<std::wstring>& currentVersion) {
    using Base::UrlEncoding::EscapeDataString;
    std::vector<QueryPair> query;
    if (HasText(currentVersion)) {
        query.emplace_back(L"currentVersion", *currentVersion);
    }
    return Base::UrlEncoding::AppendQuery(
        BaseAddress() + L"/api/v1/packages/" + EscapeDataString(packageId) + L"/" + EscapeDataString(version), query);
}

Models::PackageVersionInfoList GetRequiredPackages(
    const std::optional<std::wstring>& customerId, const std::optional<std::wstring>& userId,
    const std::optional<std::vector<Models::InstalledPackage>>& installedPackages) {
    const std::wstring url = BuildCurrentPackagesUri(customerId, userId, installedPackages);
    Logging::Logger::Info(L"Checking for updates, at " + url);
    Win32::HttpResponse response = SharedClient().Get(url);
    if (!response.IsSuccessStatusCode()) {
        throw Base::HttpRequestError(StatusPrefix(response) + url);
    }
    const std::string body = response.ReadAllBytes();
    return PackageJsonContext::Default()
        .PackageVersionInfoArray()
        .Read(std::string_view(body))
        .value_or(Models::PackageVersionInfoList());
}

Models::PackageDownloadInfo GetPackageDownloadInfo(const std::wstring& packageId, const std::wstring& version,
                                                   const std::optional<std::wstring>& currentVersion) {
    const std::wstring url = BuildPackageDownloadUri(packageId, version, currentVersion);
    Logging::Logger::Info(L"Getting package download info from " + url);
    Win32::HttpResponse response = SharedClient().Get(url);
    if (!response.IsSuccessStatusCode()) {
        throw Base::HttpRequestError(DescribeFailedDownloadInfoReply(response, url));
    }
    const std::string body = response.ReadAllBytes();
    auto info = PackageJsonContext::Default().PackageDownloadInfo().Read(std::string_view(body));
    if (!info.has_value()) {
        throw Base::InvalidOperationError(L"API returned null download info for package '" + packageId + L"' version " +
                                          version);
    }
    if (auto configured = Registry::RegistrySettings::DownloadBaseUri(); HasText(configured)) {
        info->DownloadBaseUri = std::move(configured);
    }
    return *std::move(info);
}

}  // namespace Fenwix::Launcher::Service::PackageApiClient
