#pragma once

#include <string>

namespace Fenwix::Launcher::System::SystemInformation {

// The program's four-part version from its version resource, or "unknown"; worked out once.
[[nodiscard]] std::wstring GetLauncherVersion();

}  // namespace Fenwix::Launcher::System::SystemInformation
