#pragma once

#include <string>

#include "Launcher/Base/Seam.h"
#include "Launcher/Models/InstallationType.h"

namespace Fenwix::Launcher::Folders::InstallationTypeDetector {

// PerUser outside Program Files (of the process's architecture), otherwise Virtualized or
// MachineWide as the VirtualizedMode setting says; worked out again at every call. The executable's
// path is captured once per process; without one, InvalidOperationError "Process path not available".
[[nodiscard]] Models::InstallationType GetCurrentInstallationType();

// Answers the running executable's path instead of the process (an empty text for "no path").
FENWIX_SEAM(ExecutablePathSeam, std::wstring());

}  // namespace Fenwix::Launcher::Folders::InstallationTypeDetector
