#include "Launcher/Models/RequiredPackage.h"

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/Text.h"

namespace Fenwix::Launcher::Models {

std::vector<RequiredPackage> RequiredPackagesOf(const PackageVersionInfoList& reply) {
    std::vector<RequiredPackage> required;
    for (const auto& entry : reply) {
        if (!entry.has_value() || !entry->PackageId.has_value()) {
            throw Base::InvalidOperationError(L"The required package list holds an entry without a package id");
        }
        if (!entry->Version.has_value()) {
            throw Base::InvalidOperationError(L"The required package list holds no version for " +
                                              Base::Text::Quoted(*entry->PackageId));
        }
        required.push_back({*entry->PackageId, *entry->Version});
    }
    return required;
}

std::wstring PackageText(std::wstring_view packageId, std::wstring_view version) {
    return Base::Text::Quoted(packageId) + L" v" + std::wstring(version);
}

std::wstring PackageText(const RequiredPackage& required) { return PackageText(required.Id, required.Version); }

}  // namespace Fenwix::Launcher::Models
