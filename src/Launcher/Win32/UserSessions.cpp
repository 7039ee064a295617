/*
 * Routes each call through a replaceable function, falling back to the platform's own when none is
 * set. The calls that can report failure go through the Call template, which pairs the outcome
 * with the last error, so callers need not read it themselves. The three releasing functions
 * choose between hook and platform call in the same way but report nothing. All of them share the
 * one set held by Hooks, which SetCalls replaces.
 */
#include "Launcher/Win32/UserSessions.h"

#include <userenv.h>

#include <utility>

#include "Launcher/Win32/Handles.h"

namespace Fenwix::Launcher::Win32::UserSessions {
namespace {

// One set for the whole process, built empty on first use, so the platform calls apply until
// SetCalls runs.
Calls& Hooks() {
    static Calls calls;
    return calls;
}

// Runs the hook when a test set one, else the platform call; the last error is taken right after.
template <class Hook, class Real, class... Arguments>
CallResult Call(const Hook& hook, Real real, Arguments... arguments) {
    ::SetLastError(ERROR_SUCCESS);
    // The last error was cleared just before, so a call or hook that sets none reports
    // ERROR_SUCCESS and not a leftover from earlier work.
    const BOOL succeeded = hook ? hook(arguments...) : real(arguments...);
    const DWORD lastError = ::GetLastError();
    return {succeeded != FALSE, lastError};
}

}  // namespace

CallResult EnumerateSessions(HANDLE server, DWORD reserved, DWORD version, PWTS_SESSION_INFOW* sessions, DWORD* count) {
    return Call(Hooks().enumerateSessions, &::WTSEnumerateSessionsW, server, reserved, version, sessions, count);
}

CallResult QueryUserToken(ULONG sessionId, HANDLE* token) {
    return Call(Hooks().queryUserToken, &::WTSQueryUserToken, sessionId, token);
}

CallResult DuplicateToken(HANDLE token, DWORD desiredAccess, SECURITY_ATTRIBUTES* attributes,
                          SECURITY_IMPERSONATION_LEVEL level, TOKEN_TYPE type, HANDLE* newToken) {
    return Call(Hooks().duplicateToken, &::DuplicateTokenEx, token, desiredAccess, attributes, level, type, newToken);
}

// The block holds UTF-16 text, so StartProcessAsUser needs CREATE_UNICODE_ENVIRONMENT among its
// creation flags when given it; neither wrapper adds the flag.
CallResult CreateUserEnvironment(void** environment, HANDLE token, BOOL inherit) {
    return Call(Hooks().createEnvironment, &::CreateEnvironmentBlock, environment, token, inherit);
}

// The command line must be a writable buffer, because CreateProcessAsUserW may change it in place.
CallResult StartProcessAsUser(HANDLE token, const wchar_t* applicationName, wchar_t* commandLine,
                              SECURITY_ATTRIBUTES* processAttributes, SECURITY_ATTRIBUTES* threadAttributes,
                              BOOL inheritHandles, DWORD creationFlags, void* environment,
                              const wchar_t* currentDirectory, STARTUPINFOW* startupInfo,
                              PROCESS_INFORMATION* processInformation) {
    return Call(Hooks().startProcess, &::CreateProcessAsUserW, token, applicationName, commandLine, processAttributes,
                threadAttributes, inheritHandles, creationFlags, environment, currentDirectory, startupInfo,
                processInformation);
}

// A hook that hands out its own session list needs a matching freeMemory, or that memory goes to
// WTSFreeMemory. As this is noexcept, a hook that throws ends the program.
void FreeSessionMemory(void* memory) noexcept {
    if (Hooks().freeMemory) {
        Hooks().freeMemory(memory);
    } else {
        ::WTSFreeMemory(memory);
    }
}

void DestroyUserEnvironment(void* environment) noexcept {
    if (Hooks().destroyEnvironment) {
        Hooks().destroyEnvironment(environment);
    } else {
        ::DestroyEnvironmentBlock(environment);
    }
}

void CloseSessionHandle(HANDLE handle) noexcept {
    if (Hooks().closeHandle) {
        Hooks().closeHandle(handle);
    } else {
        ::CloseHandle(handle);
    }
}

namespace Testing {
// Replaces the whole set; hooks from an earlier call are not kept.
void SetCalls(Calls calls) { Hooks() = std::move(calls); }
}  // namespace Testing

}  // namespace Fenwix::Launcher::Win32::UserSessions
