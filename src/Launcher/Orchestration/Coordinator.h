#pragma once

namespace Fenwix::Launcher::Orchestration::Coordinator {

// Starts normal mode; true when the refresh timer runs and the caller should keep the process alive.
[[nodiscard]] bool Execute();

}  // namespace Fenwix::Launcher::Orchestration::Coordinator
