#pragma once

#include "Launcher/Packages/Models/DownloadedPackage.h"

namespace Fenwix::Launcher::Packages::PackageInstaller {

// Places a downloaded, verified package into its installation folder and registers it; true on
// success, false after recording why in the package's issues.
[[nodiscard]] bool InstallPackage(const Models::DownloadedPackage& downloaded);

}  // namespace Fenwix::Launcher::Packages::PackageInstaller
