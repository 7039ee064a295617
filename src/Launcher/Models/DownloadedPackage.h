#pragma once

#include <memory>
#include <string>

#include "Launcher/Models/PackageManifest.h"
#include "Launcher/Reports/OperationIssues.h"

namespace Fenwix::Launcher::Models {

// A package downloaded, extracted into the temporary package cache and verified, waiting to be
// installed. The manifest and the issue list are shared, not copied, and compare by identity: the
// installer keeps adding to the same list, which ends in the operation's telemetry report.
struct DownloadedPackage {
    // Identifier and version of the required package, as the update service listed them.
    std::wstring PackageId;
    std::wstring Version;
    // The cache folder the archive was extracted to.
    std::wstring TempExtractionDirectory;
    std::shared_ptr<const PackageManifest> Manifest;
    // The service's manifest hash for this version.
    std::wstring ManifestHash;
    std::shared_ptr<Reports::OperationIssues> Issues;

    bool operator==(const DownloadedPackage&) const = default;
};

}  // namespace Fenwix::Launcher::Models
