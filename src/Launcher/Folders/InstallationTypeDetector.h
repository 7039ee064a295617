#pragma once

#include <optional>
#include <string>

#include "Launcher/Models/InstallationType.h"

namespace Fenwix::Launcher::Folders::InstallationTypeDetector {

// PerUser outside Program Files (of the process's architecture), otherwise Virtualized or
// MachineWide as the VirtualizedMode setting says; worked out again at every call. The executable's
// path is captured once per process; without one, InvalidOperationError "Process path not available".
[[nodiscard]] Models::InstallationType GetCurrentInstallationType();

// For tests only: stands in for the running executable's path (an empty text for "no path"); none
// goes back to the real one.
void OverrideExecutablePath(std::optional<std::wstring> path);

}  // namespace Fenwix::Launcher::Folders::InstallationTypeDetector
