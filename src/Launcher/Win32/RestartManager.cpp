#include "Launcher/Win32/RestartManager.h"

#include <utility>

namespace Fenwix::Launcher::Win32::RestartManager {
namespace {

Hooks& CurrentHooks() {
    static Hooks hooks;
    return hooks;
}

}  // namespace

DWORD StartSession(DWORD* sessionHandle, DWORD sessionFlags, WCHAR* sessionKey) {
    const Hooks& hooks = CurrentHooks();
    return hooks.startSession ? hooks.startSession(sessionHandle, sessionFlags, sessionKey)
                              : ::RmStartSession(sessionHandle, sessionFlags, sessionKey);
}

DWORD RegisterResources(DWORD sessionHandle, UINT fileCount, LPCWSTR* fileNames, UINT applicationCount,
                        RM_UNIQUE_PROCESS* applications, UINT serviceCount, LPCWSTR* serviceNames) {
    const Hooks& hooks = CurrentHooks();
    return hooks.registerResources ? hooks.registerResources(sessionHandle, fileCount, fileNames, applicationCount,
                                                             applications, serviceCount, serviceNames)
                                   : ::RmRegisterResources(sessionHandle, fileCount, fileNames, applicationCount,
                                                           applications, serviceCount, serviceNames);
}

DWORD GetList(DWORD sessionHandle, UINT* entriesNeeded, UINT* entryCount, RM_PROCESS_INFO* entries,
              DWORD* rebootReasons) {
    const Hooks& hooks = CurrentHooks();
    return hooks.getList ? hooks.getList(sessionHandle, entriesNeeded, entryCount, entries, rebootReasons)
                         : ::RmGetList(sessionHandle, entriesNeeded, entryCount, entries, rebootReasons);
}

DWORD EndSession(DWORD sessionHandle) {
    const Hooks& hooks = CurrentHooks();
    return hooks.endSession ? hooks.endSession(sessionHandle) : ::RmEndSession(sessionHandle);
}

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

namespace Testing {

void SetHooks(Hooks hooks) { CurrentHooks() = std::move(hooks); }

}  // namespace Testing

}  // namespace Fenwix::Launcher::Win32::RestartManager
