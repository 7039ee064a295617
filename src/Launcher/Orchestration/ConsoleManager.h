#pragma once

#include <cstdint>

namespace Fenwix::Launcher::Orchestration::ConsoleManager {

// Thin calls into kernel32; the last Windows error is cleared before and kept after each call.
bool AttachConsole(std::int32_t processId);
bool FreeConsole();

}  // namespace Fenwix::Launcher::Orchestration::ConsoleManager
