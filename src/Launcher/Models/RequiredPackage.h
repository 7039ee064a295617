#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Launcher/Models/PackageJsonContext.h"

namespace Fenwix::Launcher::Models {

// One package the update service requires, checked once where its reply is read: from here on the
// road carries an id and a version, never an absent one.
struct RequiredPackage {
    std::wstring Id;
    std::wstring Version;

    bool operator==(const RequiredPackage&) const = default;
};

// The reply's entries in its order. An absent entry, or one without its package id or its version,
// makes the whole list unusable (InvalidOperationError): nothing is removed or installed on the
// strength of such a list.
[[nodiscard]] std::vector<RequiredPackage> RequiredPackagesOf(const PackageVersionInfoList& reply);

// "'<id>' v<version>", the context of a package version's log lines and issues.
[[nodiscard]] std::wstring PackageText(std::wstring_view packageId, std::wstring_view version);
[[nodiscard]] std::wstring PackageText(const RequiredPackage& required);

}  // namespace Fenwix::Launcher::Models
