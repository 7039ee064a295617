#include "Launcher/Packages/PackageLauncher.h"

namespace Fenwix::Launcher::Packages::PackageLauncher {

// Starting package programs is not part of this build yet: the pass starts nothing and counts nothing.
Orchestration::LaunchStatistics EnsurePackagesRunning(bool) { return {}; }

}  // namespace Fenwix::Launcher::Packages::PackageLauncher
