/*
 * Picks the folder that packages are installed below, from two system folders looked up together
 * on the first call and kept for the life of the process.
 */
#include "Launcher/Packages/Helpers/PackagePathResolver.h"

#include <shlobj.h>

#include "Launcher/Win32/Environment.h"

namespace Fenwix::Launcher::Packages::Helpers::PackagePathResolver {
namespace {

struct PackageRoots {
    std::wstring localApplicationData;
    std::wstring programFiles;
};

const PackageRoots& CapturedRoots() {
    // Braced initialisation keeps the order: local application data first.
    static const PackageRoots roots{Win32::GetKnownFolderPath(FOLDERID_LocalAppData),
                                    Win32::GetKnownFolderPath(FOLDERID_ProgramFiles)};
    return roots;
}

}  // namespace

std::wstring GetPackageRoot(InstallationType installationType) {
    const PackageRoots& roots = CapturedRoots();
    // MachineWide shares the local application data folder with PerUser; only Virtualized uses
    // Program Files.
    return installationType == InstallationType::Virtualized ? roots.programFiles : roots.localApplicationData;
}

}  // namespace Fenwix::Launcher::Packages::Helpers::PackagePathResolver
