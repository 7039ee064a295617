#pragma once

namespace Fenwix::Launcher::Packages::PackageUpdater {

// One update cycle; it catches its own failures.
void CheckAndApplyUpdates(bool restartAfterInstall, bool verifyIntegrity);

}  // namespace Fenwix::Launcher::Packages::PackageUpdater
