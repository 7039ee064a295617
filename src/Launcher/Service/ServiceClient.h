#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Launcher/Models/InstalledPackage.h"
#include "Launcher/Models/PackageDownloadInfo.h"
#include "Launcher/Models/PackageJsonContext.h"

// The two questions the update road asks the service, and where its archives lie.
namespace Fenwix::Launcher::Service {

// The required list and one package version's download information. A member left empty asks the
// real service (PackageApiClient).
struct ServiceClient {
    std::function<Models::PackageVersionInfoList(const std::optional<std::wstring>& customerId,
                                                 const std::optional<std::wstring>& userId,
                                                 const std::optional<std::vector<Models::InstalledPackage>>& installed)>
        GetRequiredPackages;
    std::function<Models::PackageDownloadInfo(const std::wstring& packageId, const std::wstring& version,
                                              const std::optional<std::wstring>& currentVersion)>
        GetPackageDownloadInfo;
};

// The client the road uses now.
[[nodiscard]] const ServiceClient& CurrentClient();

// The base address without trailing "/", one "/", the relative path without leading "/".
[[nodiscard]] std::wstring BuildArchiveUrl(std::wstring_view baseUri, std::wstring_view relativePath);

namespace Testing {
// Stands in for the update service; set before a cycle runs, an empty client restores the real one.
void SetServiceClient(ServiceClient client);
}  // namespace Testing

}  // namespace Fenwix::Launcher::Service
