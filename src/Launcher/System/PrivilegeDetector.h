#pragma once

#include <windows.h>

#include "Launcher/Base/Seam.h"

namespace Fenwix::Launcher::System::PrivilegeDetector {

// Both ask Windows again at every call; any failure answers false.
[[nodiscard]] bool IsRunningAsAdministrator();
[[nodiscard]] bool IsRunningAsSystem();

// Answers the Administrators membership test of the token instead of Windows: Wine runs every process
// as an administrator, so a user without those rights can only be shown this way.
FENWIX_SEAM(AdministratorsMembershipSeam, bool(HANDLE token, PSID administrators));

}  // namespace Fenwix::Launcher::System::PrivilegeDetector
