#pragma once

#include <string>

#include "Launcher/Models/InstalledPackage.h"
#include "Launcher/Models/LaunchStatistics.h"
#include "Launcher/Reports/OperationIssues.h"

// Starts and stops the programs of installed packages. A package's program is its registration's
// Launch value: the full path of one executable, without arguments. Starting never waits for the
// started program.
namespace Fenwix::Launcher::Launch::PackageLauncher {

// Starts every registered package that names a program, has AutoStart on and is not running for the
// current user; a registration whose program file is missing is unregistered and counted as corrupted.
// Never raises: a failure of the pass as a whole is logged and counts every registration as failed.
// startup only changes the log lines.
[[nodiscard]] Models::LaunchStatistics EnsurePackagesRunning(bool startup);

// One package of a pass: the first rule that applies decides which counter it adds to.
void LaunchPackage(const Models::InstalledPackage& package, Models::LaunchStatistics& statistics, bool startup);

// Starts one registered package's program right after its installation, whatever its AutoStart says;
// true when it was started or already runs. Only a failure to read the registrations raises.
[[nodiscard]] bool StartPackage(const std::wstring& packageId);

// Stops a package's running program before it is updated or removed: its shutdown event first, then
// its processes; an elevated virtualized installation ends them in every session. Nothing happens
// without a package or without its installation folder. Issues are recorded when a list is given;
// failures of the process stop reach the caller.
void StopPackage(const Models::InstalledPackage* package, Reports::OperationIssues* issues);

// Sets the package's existing shutdown event (never creating it) and waits up to 10 s for the
// package's processes; true when they ended. Never raises.
[[nodiscard]] bool TrySignalShutdownEvent(const Models::InstalledPackage& package, Reports::OperationIssues* issues);

}  // namespace Fenwix::Launcher::Launch::PackageLauncher
