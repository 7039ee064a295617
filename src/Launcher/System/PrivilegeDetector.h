#pragma once

#include <optional>

namespace Fenwix::Launcher::System::PrivilegeDetector {

// Both ask Windows again at every call; any failure answers false.
[[nodiscard]] bool IsRunningAsAdministrator();
[[nodiscard]] bool IsRunningAsSystem();

namespace Testing {
// Stands in for the answer of IsRunningAsAdministrator (Wine counts every process as an
// administrator); none asks Windows again.
void OverrideAdministrator(std::optional<bool> isAdministrator);
}  // namespace Testing

}  // namespace Fenwix::Launcher::System::PrivilegeDetector
