#include "Launcher/Uninstall/Uninstaller.h"

#include "Launcher/Logging/Logger.h"

namespace Fenwix::Launcher::Uninstall::Uninstaller {

int Execute() {
    Logging::Logger::ConfigureUninstallLogging();
    Logging::Logger::Error(L"Fatal error during uninstall: uninstall mode is not available in this build");
    return 1;
}

}  // namespace Fenwix::Launcher::Uninstall::Uninstaller
