#pragma once

#include <windows.h>

#include <restartmanager.h>

#include <functional>
#include <string>
#include <vector>

#include "Launcher/Base/Seam.h"
#include "Launcher/Win32/Handles.h"

namespace Fenwix::Launcher::Win32::RestartManager {

// The four Restart Manager calls, one to one (rstrtmgr.dll, Unicode). They return the Windows error
// code; the session handle and the entry array are filled in place.
DWORD StartSession(DWORD* sessionHandle, DWORD sessionFlags, WCHAR* sessionKey);
DWORD RegisterResources(DWORD sessionHandle, UINT fileCount, LPCWSTR* fileNames, UINT applicationCount,
                        RM_UNIQUE_PROCESS* applications, UINT serviceCount, LPCWSTR* serviceNames);
DWORD GetList(DWORD sessionHandle, UINT* entriesNeeded, UINT* entryCount, RM_PROCESS_INFO* entries,
              DWORD* rebootReasons);
DWORD EndSession(DWORD sessionHandle);

// A session with flags 0, owned by `session`, which ends it; the Windows error code.
DWORD StartSession(UniqueRestartSession& session);
// Registers the files, and no applications or services, with the session; the Windows error code.
DWORD RegisterFiles(DWORD sessionHandle, const std::vector<std::wstring>& files);

// Under Wine the Restart Manager never finds a process, so tests stand in for it here.
FENWIX_SEAM(StartSessionSeam, DWORD(DWORD*, DWORD, WCHAR*));
FENWIX_SEAM(RegisterResourcesSeam, DWORD(DWORD, UINT, LPCWSTR*, UINT, RM_UNIQUE_PROCESS*, UINT, LPCWSTR*));
FENWIX_SEAM(GetListSeam, DWORD(DWORD, UINT*, UINT*, RM_PROCESS_INFO*, DWORD*));
FENWIX_SEAM(EndSessionSeam, DWORD(DWORD));

}  // namespace Fenwix::Launcher::Win32::RestartManager
