#pragma once

namespace Fenwix::Launcher::Uninstall::Uninstaller {

// Removes every package and the launcher's own traces; returns the exit code.
[[nodiscard]] int Execute();

}  // namespace Fenwix::Launcher::Uninstall::Uninstaller
