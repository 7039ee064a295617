#include "Launcher/Service/ServiceClient.h"

#include "Launcher/Base/Text.h"
#include "Launcher/Service/PackageApiClient.h"

namespace Fenwix::Launcher::Service {

Models::PackageVersionInfoList GetRequiredPackages(
    const std::optional<std::wstring>& customerId, const std::optional<std::wstring>& userId,
    const std::optional<std::vector<Models::InstalledPackage>>& installed) {
    return FENWIX_SEAM_OR(RequiredPackagesSeam, PackageApiClient::GetRequiredPackages)(customerId, userId, installed);
}

Models::PackageDownloadInfo GetPackageDownloadInfo(const std::wstring& packageId, const std::wstring& version,
                                                   const std::optional<std::wstring>& currentVersion) {
    return FENWIX_SEAM_OR(DownloadInfoSeam, PackageApiClient::GetPackageDownloadInfo)(packageId, version,
                                                                                      currentVersion);
}

std::wstring BuildArchiveUrl(std::wstring_view baseUri, std::wstring_view relativePath) {
    const std::size_t start = relativePath.find_first_not_of(L'/');
    const std::wstring_view relative =
        start == std::wstring_view::npos ? std::wstring_view() : relativePath.substr(start);
    return Base::Text::TrimTrailingSlashes(baseUri) + L"/" + std::wstring(relative);
}

}  // namespace Fenwix::Launcher::Service
