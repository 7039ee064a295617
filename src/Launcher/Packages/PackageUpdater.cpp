#include "Launcher/Packages/PackageUpdater.h"

#include "Launcher/Logging/Logger.h"

namespace Fenwix::Launcher::Packages::PackageUpdater {

void CheckAndApplyUpdates(bool, bool) {
    Logging::Logger::Error(L"Update check failed: the update cycle is not available in this build");
}

}  // namespace Fenwix::Launcher::Packages::PackageUpdater
