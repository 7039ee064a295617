#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Launcher/Models/OperationMode.h"

namespace Fenwix::Launcher::Configuration::OperationModeDetector {

// From the running executable's name and the process's command line, at every call.
[[nodiscard]] Models::OperationMode GetCurrentOperationMode();

// The rules themselves: an executable named "Uninstall" (any case, last extension dropped) wins,
// then an element "--update", then "--virtualized-uninstall" (whole elements, any case, anywhere).
[[nodiscard]] Models::OperationMode DetermineOperationMode(std::wstring_view executablePath,
                                                           const std::vector<std::wstring>& arguments);

}  // namespace Fenwix::Launcher::Configuration::OperationModeDetector
