#pragma once

namespace Fenwix::Launcher::System::UserSessionLauncher {

// Starts the launcher in every active user session; returns the exit code.
[[nodiscard]] int Execute();

}  // namespace Fenwix::Launcher::System::UserSessionLauncher
