#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Launcher/Models/PackageFile.h"

namespace Fenwix::Launcher::Models {

// The manifest's file name in a package's root.
inline constexpr std::wstring_view ManifestFileName = L"package-manifest.json";

// The description every package carries as "package-manifest.json" at its root. A plain mutable
// record; a new one has AutoStart on and every other member absent.
struct PackageManifest {
    std::optional<std::wstring> PackageId;
    std::optional<std::wstring> Version;
    // Installation folder relative to the installation root.
    std::optional<std::wstring> InstallPath;
    // The package's program relative to the installation folder; absent or empty when it has none.
    std::optional<std::wstring> Launch;
    // Program path relative to the installation folder, a blank, then the arguments.
    std::optional<std::wstring> Uninstall;
    std::optional<std::wstring> StartMenuName;
    bool AutoStart = true;
    std::optional<std::wstring> ShutdownEvent;
    // Every file of the package in manifest order; an entry is absent where the document holds null.
    std::optional<std::vector<std::optional<PackageFile>>> Files;

    // Fails with a SecurityError naming the first broken safety rule, before a downloaded package
    // is used.
    void Validate() const;
};

}  // namespace Fenwix::Launcher::Models
