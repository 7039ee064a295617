#pragma once

#include "Launcher/Orchestration/LaunchStatistics.h"

namespace Fenwix::Launcher::Packages::PackageLauncher {

// Starts every installed package that names a program, has AutoStart on and is not running yet.
[[nodiscard]] Orchestration::LaunchStatistics EnsurePackagesRunning(bool startup);

}  // namespace Fenwix::Launcher::Packages::PackageLauncher
