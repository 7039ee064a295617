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

DWORD StartSession(UniqueRestartSession& session) {
    // The system fills the key; nothing here reads it.
    WCHAR sessionKey[CCH_RM_SESSION_KEY + 1]{};
    DWORD handle = RestartSessionTraits::Empty();
    const DWORD result = StartSession(&handle, 0, sessionKey);
    if (result == ERROR_SUCCESS) {
        session.reset(handle);
    }
    return result;
}

DWORD RegisterFiles(DWORD sessionHandle, const std::vector<std::wstring>& files) {
    std::vector<LPCWSTR> names;
    names.reserve(files.size());
    for (const std::wstring& file : files) {
        names.push_back(file.c_str());
    }
    return RegisterResources(sessionHandle, static_cast<UINT>(names.size()), names.data(), 0, nullptr, 0, nullptr);
}

}  // namespace Fenwix::Launcher::Win32::RestartManager
