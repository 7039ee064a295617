#pragma once

#include <string>

#include "Launcher/Packages/Models/LaunchStatistics.h"
#include "Launcher/Packages/Models/InstalledPackage.h"
#include "Launcher/Telemetry/Models/OperationIssues.h"

namespace Fenwix::Launcher::Packages::PackageLauncher {

// Starts every installed package that names a program, has AutoStart on and is not running yet.
[[nodiscard]] Orchestration::LaunchStatistics EnsurePackagesRunning(bool startup);

// Starts one registered package's program right after its installation; true when it was started or
// already runs.
[[nodiscard]] bool StartPackage(const std::wstring& packageId);

// Stops a package's running program before it is updated or removed; nothing happens without a package
// or without its installation folder. Issues are recorded when a list is given.
void StopPackage(const Models::InstalledPackage* package, Telemetry::OperationIssues* issues);

}  // namespace Fenwix::Launcher::Packages::PackageLauncher
