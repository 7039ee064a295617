#pragma once

#include <windows.h>
#include <wtsapi32.h>

#include "Launcher/Base/Seam.h"

// Thin wrappers over the calls that start a program in another user's session. Each passes its
// arguments through unchanged and takes the thread's last error right after the call. The releasing
// calls (FreeSessionMemory, DestroyUserEnvironment, CloseSessionHandle) are declared in Handles.h for
// their owners.
namespace Fenwix::Launcher::Win32::UserSessions {

struct CallResult {
    bool succeeded = false;
    DWORD lastError = ERROR_SUCCESS;
};

[[nodiscard]] CallResult EnumerateSessions(HANDLE server, DWORD reserved, DWORD version, PWTS_SESSION_INFOW* sessions,
                                           DWORD* count);
[[nodiscard]] CallResult QueryUserToken(ULONG sessionId, HANDLE* token);
[[nodiscard]] CallResult DuplicateToken(HANDLE token, DWORD desiredAccess, SECURITY_ATTRIBUTES* attributes,
                                        SECURITY_IMPERSONATION_LEVEL level, TOKEN_TYPE type, HANDLE* newToken);
[[nodiscard]] CallResult CreateUserEnvironment(void** environment, HANDLE token, BOOL inherit);
[[nodiscard]] CallResult StartProcessAsUser(HANDLE token, const wchar_t* applicationName, wchar_t* commandLine,
                                            SECURITY_ATTRIBUTES* processAttributes,
                                            SECURITY_ATTRIBUTES* threadAttributes, BOOL inheritHandles,
                                            DWORD creationFlags, void* environment, const wchar_t* currentDirectory,
                                            STARTUPINFOW* startupInfo, PROCESS_INFORMATION* processInformation);

// The platform calls behind the wrappers. Wine lists no session, so tests hand in sessions of their
// own and watch what is opened and released.
FENWIX_SEAM(EnumerateSessionsSeam, BOOL(HANDLE, DWORD, DWORD, PWTS_SESSION_INFOW*, DWORD*));
FENWIX_SEAM(FreeMemorySeam, void(void*));
FENWIX_SEAM(QueryUserTokenSeam, BOOL(ULONG, HANDLE*));
FENWIX_SEAM(DuplicateTokenSeam,
            BOOL(HANDLE, DWORD, SECURITY_ATTRIBUTES*, SECURITY_IMPERSONATION_LEVEL, TOKEN_TYPE, HANDLE*));
FENWIX_SEAM(CreateEnvironmentSeam, BOOL(void**, HANDLE, BOOL));
FENWIX_SEAM(DestroyEnvironmentSeam, BOOL(void*));
FENWIX_SEAM(StartProcessSeam, BOOL(HANDLE, const wchar_t*, wchar_t*, SECURITY_ATTRIBUTES*, SECURITY_ATTRIBUTES*, BOOL,
                                   DWORD, void*, const wchar_t*, STARTUPINFOW*, PROCESS_INFORMATION*));
FENWIX_SEAM(CloseHandleSeam, BOOL(HANDLE));

}  // namespace Fenwix::Launcher::Win32::UserSessions
