#pragma once

#include <string>

#include "Launcher/Telemetry/Models/OperationIssues.h"

namespace Fenwix::Launcher::Packages::Helpers::StartMenuManager {

// Deletes the package's Start-menu shortcut; failures are logged and recorded in the issues (when
// given), never raised.
void RemoveShortcut(const std::wstring& startMenuName, Telemetry::OperationIssues* issues);

}  // namespace Fenwix::Launcher::Packages::Helpers::StartMenuManager
