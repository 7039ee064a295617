#pragma once

#include <string>

namespace Fenwix::Launcher::Configuration::LauncherPaths {

// Worked out again at every call; nothing is cached.
[[nodiscard]] std::wstring MachineWideExecutablePath();
[[nodiscard]] std::wstring LogPerUserDirectory();
[[nodiscard]] std::wstring LogSharedDirectory();
[[nodiscard]] std::wstring RegistryFilePerUserDirectory();
[[nodiscard]] std::wstring RegistryFileSharedDirectory();
[[nodiscard]] std::wstring TempApplicationDirectory();
[[nodiscard]] std::wstring TempPackageDirectory();

}  // namespace Fenwix::Launcher::Configuration::LauncherPaths
