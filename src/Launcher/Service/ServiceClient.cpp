#include "Launcher/Service/ServiceClient.h"

#include <utility>

#include "Launcher/Base/Text.h"
#include "Launcher/Service/PackageApiClient.h"

namespace Fenwix::Launcher::Service {
namespace {

ServiceClient& Client() {
    static ServiceClient client;
    return client;
}

}  // namespace

const ServiceClient& CurrentClient() {
    ServiceClient& client = Client();
    if (!client.GetRequiredPackages) {
        client.GetRequiredPackages = &PackageApiClient::GetRequiredPackages;
    }
    if (!client.GetPackageDownloadInfo) {
        client.GetPackageDownloadInfo = &PackageApiClient::GetPackageDownloadInfo;
    }
    return client;
}

std::wstring BuildArchiveUrl(std::wstring_view baseUri, std::wstring_view relativePath) {
    const std::size_t start = relativePath.find_first_not_of(L'/');
    const std::wstring_view relative =
        start == std::wstring_view::npos ? std::wstring_view() : relativePath.substr(start);
    return Base::Text::TrimTrailingSlashes(baseUri) + L"/" + std::wstring(relative);
}

namespace Testing {
void SetServiceClient(ServiceClient client) { Client() = std::move(client); }
}  // namespace Testing

}  // namespace Fenwix::Launcher::Service
