#pragma once

#include <optional>
#include <string>

namespace Fenwix::Launcher::Models {

// One entry of the update service's required-packages list.
struct PackageVersionInfo {
    std::optional<std::wstring> PackageId;
    // The version that should be installed.
    std::optional<std::wstring> Version;

    bool operator==(const PackageVersionInfo&) const = default;
};

}  // namespace Fenwix::Launcher::Models
