#pragma once

// What the installer's own files share. Not for other modules.

#include <string>
#include <vector>

#include "Launcher/Packages/Models/DownloadedPackage.h"
#include "Launcher/Packages/Models/PackageManifest.h"

namespace Fenwix::Launcher::Packages::PackageInstaller {

// "'<id>' v<version>" of the manifest, the context of the installer's log lines.
[[nodiscard]] std::wstring VersionText(const Models::DownloadedPackage& downloaded);
// "Verification failed for '<id>': " and the texts joined by "; ".
[[nodiscard]] std::wstring VerificationFailedText(const Models::PackageManifest& manifest,
                                                  const std::vector<std::wstring>& errors);
// The package's folder below the temporary packages folder, which holds its cache, backups and orphans.
[[nodiscard]] std::wstring PackageTempDirectory(const std::wstring& packageId);
// "<package's temporary folder>\backup-<32 random lower-case hexadecimal digits>", not yet created.
[[nodiscard]] std::wstring NewBackupDirectory(const std::wstring& packageId);

}  // namespace Fenwix::Launcher::Packages::PackageInstaller
