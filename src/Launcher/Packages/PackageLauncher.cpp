#include "Launcher/Packages/PackageLauncher.h"

#include "Launcher/Logging/Logger.h"
#include "Launcher/Base/Errors.h"

namespace Fenwix::Launcher::Packages::PackageLauncher {

// Starting package programs is not part of this build yet: the pass starts nothing and counts nothing.
Orchestration::LaunchStatistics EnsurePackagesRunning(bool) { return {}; }

bool StartPackage(const std::wstring& packageId) {
    Logging::Logger::Warning(L"Starting package programs is not available in this build: '" + packageId + L"'");
    return false;
}

void StopPackage(const Models::InstalledPackage* package, Telemetry::OperationIssues*) {
    if (package == nullptr || !package->InstallDirectory.has_value()) {
        return;
    }
    // A program that may be running cannot be stopped yet, so whatever needed it stopped must not go on.
    throw Base::InvalidOperationError(L"Stopping package programs is not available in this build");
}

}  // namespace Fenwix::Launcher::Packages::PackageLauncher
