/*
 * Wraps two console calls, turning BOOL into bool; clearing the last error first keeps an older
 * code from being mistaken for theirs.
 */
#include "Launcher/Orchestration/ConsoleManager.h"

#include <windows.h>

namespace Fenwix::Launcher::Orchestration::ConsoleManager {

bool AttachConsole(std::int32_t processId) {
    ::SetLastError(ERROR_SUCCESS);
    return ::AttachConsole(static_cast<DWORD>(processId)) != FALSE;
}

bool FreeConsole() {
    ::SetLastError(ERROR_SUCCESS);
    return ::FreeConsole() != FALSE;
}

}  // namespace Fenwix::Launcher::Orchestration::ConsoleManager
