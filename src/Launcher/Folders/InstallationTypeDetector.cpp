#include "Launcher/Folders/InstallationTypeDetector.h"

#include <shlobj.h>

#include <mutex>

#include "Launcher/Base/Errors.h"
#include "Launcher/Folders/PathHelper.h"
#include "Launcher/Registry/RegistrySettings.h"
#include "Launcher/Win32/Environment.h"

namespace Fenwix::Launcher::Folders::InstallationTypeDetector {
namespace {

const std::wstring& CapturedExecutablePath() {
    static const std::wstring path = Win32::GetExecutablePath();
    return path;
}

std::mutex overrideLock;
std::optional<std::wstring> overriddenPath;

std::wstring ExecutablePath() {
    {
        const std::lock_guard lock(overrideLock);
        if (overriddenPath) {
            return *overriddenPath;
        }
    }
    return CapturedExecutablePath();
}

}  // namespace

Models::InstallationType GetCurrentInstallationType() {
    const std::wstring executable = ExecutablePath();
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

void OverrideExecutablePath(std::optional<std::wstring> path) {
    const std::lock_guard lock(overrideLock);
    overriddenPath = std::move(path);
}

}  // namespace Fenwix::Launcher::Folders::InstallationTypeDetector
