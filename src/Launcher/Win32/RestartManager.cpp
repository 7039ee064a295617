#include "Launcher/Win32/RestartManager.h"

namespace Fenwix::Launcher::Win32::RestartManager {

DWORD StartSession(DWORD* sessionHandle, DWORD sessionFlags, WCHAR* sessionKey) {
    return FENWIX_SEAM_OR(StartSessionSeam, ::RmStartSession)(sessionHandle, sessionFlags, sessionKey);
}

DWORD RegisterResources(DWORD sessionHandle, UINT fileCount, LPCWSTR* fileNames, UINT applicationCount,
                        RM_UNIQUE_PROCESS* applications, UINT serviceCount, LPCWSTR* serviceNames) {
    return FENWIX_SEAM_OR(RegisterResourcesSeam, ::RmRegisterResources)(
        sessionHandle, fileCount, fileNames, applicationCount, applications, serviceCount, serviceNames);
}

DWORD GetList(DWORD sessionHandle, UINT* entriesNeeded, UINT* entryCount, RM_PROCESS_INFO* entries,
              DWORD* rebootReasons) {
    return FENWIX_SEAM_OR(GetListSeam, ::RmGetList)(sessionHandle, entriesNeeded, entryCount, entries, rebootReasons);
}

DWORD EndSession(DWORD sessionHandle) { return FENWIX_SEAM_OR(EndSessionSeam, ::RmEndSession)(sessionHandle); }

}  // namespace Fenwix::Launcher::Win32::RestartManager
