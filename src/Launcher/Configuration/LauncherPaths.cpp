#include "Launcher/Configuration/LauncherPaths.h"

#include "Launcher/Base/Names.h"
#include "Launcher/Win32/Environment.h"

namespace Fenwix::Launcher::Configuration::LauncherPaths {
namespace {

std::wstring LauncherFolder(std::wstring root) {
    return Win32::JoinPath(Win32::JoinPath(std::move(root), Base::Names::VendorFolder), Base::Names::ProductFolder);
}

std::wstring LocalAppData() { return Win32::GetKnownFolderPath(FOLDERID_LocalAppData); }
std::wstring CommonAppData() { return Win32::GetKnownFolderPath(FOLDERID_ProgramData); }

}  // namespace

std::wstring MachineWideExecutablePath() {
    return Win32::JoinPath(LauncherFolder(Win32::GetKnownFolderPath(FOLDERID_ProgramFiles)),
                           Base::Names::ExecutableFileName);
}

// The per-user and shared variants differ only in their root, local against common application
// data.
std::wstring LogPerUserDirectory() { return Win32::JoinPath(LauncherFolder(LocalAppData()), L"Logs"); }
std::wstring LogSharedDirectory() { return Win32::JoinPath(LauncherFolder(CommonAppData()), L"Logs"); }
std::wstring RegistryFilePerUserDirectory() { return Win32::JoinPath(LauncherFolder(LocalAppData()), L"Packages"); }
std::wstring RegistryFileSharedDirectory() { return Win32::JoinPath(LauncherFolder(CommonAppData()), L"Packages"); }
std::wstring TempApplicationDirectory() { return LauncherFolder(Win32::GetTempDirectory()); }
// Lies inside the temporary application folder, so deleting that folder takes the temporary
// packages with it.
std::wstring TempPackageDirectory() { return Win32::JoinPath(TempApplicationDirectory(), L"Packages"); }

}  // namespace Fenwix::Launcher::Configuration::LauncherPaths
