#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Launcher/Base/Seam.h"
#include "Launcher/Models/InstalledPackage.h"
#include "Launcher/Models/PackageDownloadInfo.h"
#include "Launcher/Models/PackageJsonContext.h"

// The two questions the update road asks the service, and where its archives lie.
namespace Fenwix::Launcher::Service {

// Where tests stand in for the real service (PackageApiClient): the required list and one package
// version's download information.
FENWIX_SEAM(RequiredPackagesSeam,
            Models::PackageVersionInfoList(const std::optional<std::wstring>& customerId,
                                           const std::optional<std::wstring>& userId,
                                           const std::optional<std::vector<Models::InstalledPackage>>& installed));
FENWIX_SEAM(DownloadInfoSeam, Models::PackageDownloadInfo(const std::wstring& packageId, const std::wstring& version,
                                                          const std::optional<std::wstring>& currentVersion));

// The service's required list (PackageApiClient::GetRequiredPackages).
[[nodiscard]] Models::PackageVersionInfoList GetRequiredPackages(
    const std::optional<std::wstring>& customerId, const std::optional<std::wstring>& userId,
    const std::optional<std::vector<Models::InstalledPackage>>& installed);
// One package version's download information (PackageApiClient::GetPackageDownloadInfo).
[[nodiscard]] Models::PackageDownloadInfo GetPackageDownloadInfo(const std::wstring& packageId,
                                                                 const std::wstring& version,
                                                                 const std::optional<std::wstring>& currentVersion);

// The base address without trailing "/", one "/", the relative path without leading "/".
[[nodiscard]] std::wstring BuildArchiveUrl(std::wstring_view baseUri, std::wstring_view relativePath);

}  // namespace Fenwix::Launcher::Service
