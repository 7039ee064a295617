#include "Launcher/Win32/UserSessions.h"

#include <userenv.h>

#include <utility>

#include "Launcher/Win32/Handles.h"

namespace Fenwix::Launcher::Win32::UserSessions {
namespace {

// The last error is taken right after the call.
template <class Function, class... Arguments>
CallResult Call(Function function, Arguments... arguments) {
    ::SetLastError(ERROR_SUCCESS);
    const BOOL succeeded = function(arguments...);
    const DWORD lastError = ::GetLastError();
    return {succeeded != FALSE, lastError};
}

}  // namespace

CallResult EnumerateSessions(HANDLE server, DWORD reserved, DWORD version, PWTS_SESSION_INFOW* sessions, DWORD* count) {
    return Call(FENWIX_SEAM_OR(EnumerateSessionsSeam, &::WTSEnumerateSessionsW), server, reserved, version, sessions,
                count);
}

CallResult QueryUserToken(ULONG sessionId, HANDLE* token) {
    return Call(FENWIX_SEAM_OR(QueryUserTokenSeam, &::WTSQueryUserToken), sessionId, token);
}

CallResult DuplicateToken(HANDLE token, DWORD desiredAccess, SECURITY_ATTRIBUTES* attributes,
                          SECURITY_IMPERSONATION_LEVEL level, TOKEN_TYPE type, HANDLE* newToken) {
    return Call(FENWIX_SEAM_OR(DuplicateTokenSeam, &::DuplicateTokenEx), token, desiredAccess, attributes, level, type,
                newToken);
}

CallResult CreateUserEnvironment(void** environment, HANDLE token, BOOL inherit) {
    return Call(FENWIX_SEAM_OR(CreateEnvironmentSeam, &::CreateEnvironmentBlock), environment, token, inherit);
}

CallResult StartProcessAsUser(HANDLE token, const wchar_t* applicationName, wchar_t* commandLine,
                              SECURITY_ATTRIBUTES* processAttributes, SECURITY_ATTRIBUTES* threadAttributes,
                              BOOL inheritHandles, DWORD creationFlags, void* environment,
                              const wchar_t* currentDirectory, STARTUPINFOW* startupInfo,
                              PROCESS_INFORMATION* processInformation) {
    return Call(FENWIX_SEAM_OR(StartProcessSeam, &::CreateProcessAsUserW), token, applicationName, commandLine,
                processAttributes, threadAttributes, inheritHandles, creationFlags, environment, currentDirectory,
                startupInfo, processInformation);
}

void FreeSessionMemory(void* memory) noexcept { FENWIX_SEAM_OR(FreeMemorySeam, ::WTSFreeMemory)(memory); }

void DestroyUserEnvironment(void* environment) noexcept {
    FENWIX_SEAM_OR(DestroyEnvironmentSeam, ::DestroyEnvironmentBlock)(environment);
}

void CloseSessionHandle(HANDLE handle) noexcept { FENWIX_SEAM_OR(CloseHandleSeam, ::CloseHandle)(handle); }

}  // namespace Fenwix::Launcher::Win32::UserSessions
