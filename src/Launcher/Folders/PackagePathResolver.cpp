#include "Launcher/Folders/PackagePathResolver.h"

#include <shlobj.h>

#include "Launcher/Win32/Environment.h"

namespace Fenwix::Launcher::Folders::PackagePathResolver {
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

std::wstring GetPackageRoot(Models::InstallationType installationType) {
    const PackageRoots& roots = CapturedRoots();
    return installationType == Models::InstallationType::Virtualized ? roots.programFiles : roots.localApplicationData;
}

}  // namespace Fenwix::Launcher::Folders::PackagePathResolver
