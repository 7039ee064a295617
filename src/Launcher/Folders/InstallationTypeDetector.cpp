#include "Launcher/Folders/InstallationTypeDetector.h"

#include <shlobj.h>

#include "Launcher/Base/Errors.h"
#include "Launcher/Folders/PathHelper.h"
#include "Launcher/Registry/RegistrySettings.h"
#include "Launcher/Win32/Environment.h"

namespace Fenwix::Launcher::Folders::InstallationTypeDetector {
namespace {

std::wstring CapturedExecutablePath() {
    static const std::wstring path = Win32::GetExecutablePath();
    return path;
}

}  // namespace

Models::InstallationType GetCurrentInstallationType() {
    const std::wstring executable = FENWIX_SEAM_OR(ExecutablePathSeam, CapturedExecutablePath)();
    if (executable.empty()) {
        throw Base::InvalidOperationError(L"Process path not available");
    }
    const std::wstring programFiles = Win32::GetKnownFolderPath(FOLDERID_ProgramFiles);
    if (!Folders::PathHelper::IsPathUnderDirectory(executable, programFiles)) {
        return Models::InstallationType::PerUser;
    }
    return Registry::RegistrySettings::VirtualizedMode() ? Models::InstallationType::Virtualized
                                                         : Models::InstallationType::MachineWide;
}

}  // namespace Fenwix::Launcher::Folders::InstallationTypeDetector
