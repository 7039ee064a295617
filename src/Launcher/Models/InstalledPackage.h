#pragma once

#include <optional>
#include <string>

namespace Fenwix::Launcher::Models {

// One package as registered under the launcher's Packages key; a text member is absent when its
// registry value is missing.
struct InstalledPackage {
    std::optional<std::wstring> PackageId;
    std::optional<std::wstring> Version;
    std::optional<std::wstring> InstallDirectory;
    std::optional<std::wstring> ManifestHash;
    std::optional<std::wstring> Launch;
    std::optional<std::wstring> Uninstall;
    std::optional<std::wstring> StartMenuName;
    bool AutoStart = true;
    std::optional<std::wstring> ShutdownEvent;

    bool operator==(const InstalledPackage&) const = default;
};

}  // namespace Fenwix::Launcher::Models
