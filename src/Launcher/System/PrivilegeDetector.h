#pragma once

#include <functional>

namespace Fenwix::Launcher::System::PrivilegeDetector {

// Both ask Windows again at every call; any failure answers false.
[[nodiscard]] bool IsRunningAsAdministrator();
[[nodiscard]] bool IsRunningAsSystem();

namespace Testing {
// Answers the Administrators membership test instead of Windows: Wine runs every process as an
// administrator, so a user without those rights can only be shown this way. Empty: the real test.
void SetAdministratorsMembershipHook(std::function<bool()> hook);
}  // namespace Testing

}  // namespace Fenwix::Launcher::System::PrivilegeDetector
