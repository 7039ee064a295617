#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Launcher/Models/InstalledPackage.h"
#include "Launcher/Models/PackageDownloadInfo.h"
#include "Launcher/Models/PackageJsonContext.h"
#include "Launcher/Win32/HttpClient.h"

namespace Fenwix::Launcher::Service::PackageApiClient {

// The packages the customer and user need, in the service's order. Blocks for at most 30 seconds.
// Failures: HttpRequestError (transport, or a status outside 200 to 299), CancellationError (time-out),
// JsonReadError (a body that breaks the contract), FormatError (no absolute URL).
[[nodiscard]] Models::PackageVersionInfoList GetRequiredPackages(
    const std::optional<std::wstring>& customerId, const std::optional<std::wstring>& userId,
    const std::optional<std::vector<Models::InstalledPackage>>& installedPackages);

// Where the archives of one package version lie; the DownloadBaseUri setting, when it holds a text,
// replaces the service's base address. Failures as above, and InvalidOperationError for a null body.
[[nodiscard]] Models::PackageDownloadInfo GetPackageDownloadInfo(const std::wstring& packageId,
                                                                 const std::wstring& version,
                                                                 const std::optional<std::wstring>& currentVersion);

// The request URLs, on the base address the ApiBaseUri setting gives at the time of the call.
[[nodiscard]] std::wstring BuildCurrentPackagesUri(
    const std::optional<std::wstring>& customerId, const std::optional<std::wstring>& userId,
    const std::optional<std::vector<Models::InstalledPackage>>& installedPackages);
[[nodiscard]] std::wstring BuildPackageDownloadUri(const std::wstring& packageId, const std::wstring& version,
                                                   const std::optional<std::wstring>& currentVersion);

// A new client with a 30-second time-out for a whole request and the User-Agent header; the module
// keeps one for the life of the process.
[[nodiscard]] std::unique_ptr<Win32::HttpClient> CreateHttpClient();

// "Fenwix-Launcher/<version> (Windows NT <windows version>; <architecture>; <language>)" without CR, LF
// and TAB.
[[nodiscard]] std::wstring BuildUserAgentHeader();
// The same text with nothing removed; the package downloader sends it so.
[[nodiscard]] std::wstring ComposeUserAgent();

}  // namespace Fenwix::Launcher::Service::PackageApiClient
