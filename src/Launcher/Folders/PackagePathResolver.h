#pragma once

#include <string>

#include "Launcher/Models/InstallationType.h"

namespace Fenwix::Launcher::Folders::PackagePathResolver {

// The folder below which packages are installed: Program Files for a virtualized installation,
// otherwise the user's local application data. Both folders are captured once per process (empty
// when the system has none).
[[nodiscard]] std::wstring GetPackageRoot(Models::InstallationType installationType);

}  // namespace Fenwix::Launcher::Folders::PackagePathResolver
