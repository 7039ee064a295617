#include "Launcher/Packages/PackageInstaller.h"

#include "Launcher/Logging/Logger.h"

namespace Fenwix::Launcher::Packages::PackageInstaller {

// Installing into place is not part of this build: nothing is placed, so nothing is reported as done.
bool InstallPackage(const Models::DownloadedPackage& downloaded) {
    Logging::Logger::Error(L"Package installation is not available in this build: '" + downloaded.PackageId + L"' v" +
                           downloaded.Version + L" stays in '" + downloaded.TempExtractionDirectory + L"'");
    return false;
}

}  // namespace Fenwix::Launcher::Packages::PackageInstaller
