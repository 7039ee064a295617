#include "Launcher/Packages/Registry/RegistryFileManager.h"

#include "Launcher/Configuration/LauncherPaths.h"
#include "Launcher/Base/Errors.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"

namespace Fenwix::Launcher::Packages::Registry::RegistryFileManager {

std::wstring GetPackagesBasePath(Helpers::InstallationType installationType) {
    return installationType == Helpers::InstallationType::Virtualized
               ? Configuration::LauncherPaths::RegistryFileSharedDirectory()
               : Configuration::LauncherPaths::RegistryFilePerUserDirectory();
}

std::wstring GetRegistryStorageDirectory(const std::wstring& packageId, const std::wstring& version,
                                         Helpers::InstallationType installationType) {
    return Win32::JoinPath(Win32::JoinPath(Win32::JoinPath(GetPackagesBasePath(installationType), packageId), version),
                           L"Registry");
}

void RevertRegistryFiles(const std::wstring& packageId, const std::wstring& version,
                         Helpers::InstallationType installationType, Telemetry::OperationIssues*) {
    // Without undo records there is nothing to revert; undoing recorded settings is not part of this
    // build, so records that exist make the revert fail rather than be skipped.
    if (Win32::DirectoryExists(GetRegistryStorageDirectory(packageId, version, installationType))) {
        throw Base::InvalidOperationError(L"Reverting registry payloads is not available in this build");
    }
}

}  // namespace Fenwix::Launcher::Packages::Registry::RegistryFileManager
