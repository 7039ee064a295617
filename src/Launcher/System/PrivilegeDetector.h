#pragma once

namespace Fenwix::Launcher::System::PrivilegeDetector {

// Both ask Windows again at every call; any failure answers false.
[[nodiscard]] bool IsRunningAsAdministrator();
[[nodiscard]] bool IsRunningAsSystem();

}  // namespace Fenwix::Launcher::System::PrivilegeDetector
