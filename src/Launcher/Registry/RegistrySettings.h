#pragma once

#include <vector>

#include "Launcher/Packages/Models/InstalledPackage.h"

namespace Fenwix::Launcher::Registry::RegistrySettings {

[[nodiscard]] std::vector<Packages::Models::InstalledPackage> GetInstalledPackages();

}  // namespace Fenwix::Launcher::Registry::RegistrySettings
