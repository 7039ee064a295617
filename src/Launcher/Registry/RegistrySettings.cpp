#include "Launcher/Registry/RegistrySettings.h"

#include "Launcher/System/Errors.h"

namespace Fenwix::Launcher::Registry::RegistrySettings {

std::vector<Packages::Models::InstalledPackage> GetInstalledPackages() {
    throw System::InvalidOperationError(L"The package registry is not available in this build.");
}

}  // namespace Fenwix::Launcher::Registry::RegistrySettings
