#include "Launcher/Packages/Helpers/StartMenuManager.h"

#include "Launcher/Logging/Logger.h"

namespace Fenwix::Launcher::Packages::Helpers::StartMenuManager {

// Start-menu shortcuts are not part of this build: a removal is a failure of its own kind.
void RemoveShortcut(const std::wstring& startMenuName, Telemetry::OperationIssues* issues) {
    const std::wstring message = L"Failed to remove Start Menu shortcut for '" + startMenuName +
                                 L"': InvalidOperationException: Start-menu shortcuts are not available in this build.";
    Logging::Logger::Warning(message);
    if (issues != nullptr) {
        issues->Add(L"shortcut-removal-failed", message);
    }
}

}  // namespace Fenwix::Launcher::Packages::Helpers::StartMenuManager
