#pragma once

#include <string>

#include "Launcher/Packages/Helpers/InstallationType.h"

namespace Fenwix::Launcher::Packages::Helpers::PackagePathResolver {

// The folder below which packages are installed: Program Files for a virtualized installation,
// otherwise the user's local application data. Both folders are captured once per process (empty
// when the system has none).
[[nodiscard]] std::wstring GetPackageRoot(InstallationType installationType);

}  // namespace Fenwix::Launcher::Packages::Helpers::PackagePathResolver
