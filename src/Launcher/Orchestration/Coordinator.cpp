#include "Launcher/Orchestration/Coordinator.h"

#include "Launcher/Logging/Logger.h"

namespace Fenwix::Launcher::Orchestration::Coordinator {

bool Execute() {
    Logging::Logger::Error(L"Normal mode is not available in this build");
    return false;
}

}  // namespace Fenwix::Launcher::Orchestration::Coordinator
