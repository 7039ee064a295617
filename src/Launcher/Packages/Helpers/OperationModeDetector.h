#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Launcher/Packages/Helpers/OperationMode.h"

namespace Fenwix::Launcher::Packages::Helpers::OperationModeDetector {

// From the running executable's name and the process's command line, at every call.
[[nodiscard]] OperationMode GetCurrentOperationMode();

// The rules themselves: an executable named "Uninstall" (any case, last extension dropped) wins,
// then an element "--update", then "--virtualized-uninstall" (whole elements, any case, anywhere).
[[nodiscard]] OperationMode DetermineOperationMode(std::wstring_view executablePath,
                                                   const std::vector<std::wstring>& arguments);

}  // namespace Fenwix::Launcher::Packages::Helpers::OperationModeDetector
