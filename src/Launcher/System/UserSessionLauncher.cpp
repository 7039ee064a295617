#include "Launcher/System/UserSessionLauncher.h"

#include "Launcher/Logging/Logger.h"

namespace Fenwix::Launcher::System::UserSessionLauncher {

int Execute() {
    Logging::Logger::Error(L"Failed to start launcher for user sessions: not available in this build");
    return 1;
}

}  // namespace Fenwix::Launcher::System::UserSessionLauncher
