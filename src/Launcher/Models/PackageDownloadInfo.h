#pragma once

#include <optional>
#include <string>

namespace Fenwix::Launcher::Models {

// Where the archives of one package version lie, and the hash of their manifest.
struct PackageDownloadInfo {
    // Base address of the host that serves the archives.
    std::optional<std::wstring> DownloadBaseUri;
    // Path of the full archive, relative to the base address.
    std::optional<std::wstring> Full;
    // Path of the slim archive; absent when the service offers none.
    std::optional<std::wstring> Slim;
    // SHA-256 of the archive's "package-manifest.json" as hexadecimal text.
    std::optional<std::wstring> PackageManifestHash;

    bool operator==(const PackageDownloadInfo&) const = default;
};

}  // namespace Fenwix::Launcher::Models
