#pragma once

// What the installer's own files share. Not for other modules.

#include <string>
#include <vector>

#include "Launcher/Models/DownloadedPackage.h"
#include "Launcher/Models/PackageManifest.h"

namespace Fenwix::Launcher::Install::PackageInstaller {

// "'<id>' v<version>" of the manifest, the context of the installer's log lines.
[[nodiscard]] std::wstring VersionText(const Models::DownloadedPackage& downloaded);
// "Verification failed for '<id>': " and the texts joined by "; ".
[[nodiscard]] std::wstring VerificationFailedText(const Models::PackageManifest& manifest,
                                                  const std::vector<std::wstring>& errors);

}  // namespace Fenwix::Launcher::Install::PackageInstaller
