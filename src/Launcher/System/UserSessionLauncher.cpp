/*
 * Starts the launcher in the active sessions of the machine, each time under the session's own
 * user. Execute wraps StartInEverySession, which checks the registry switch, finds the executable
 * path, lists the sessions and calls StartLauncherInSession for each. In there the order is fixed:
 * the user token yields a primary token, that token yields the environment block, and both are
 * needed to create the process. Errors from these steps are thrown and counted against that
 * session, so the loop goes on; errors outside the loop's own handler end in Execute.
 */
#include "Launcher/System/UserSessionLauncher.h"

#include <windows.h>

#include <exception>
#include <utility>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/ExceptionExtensions.h"
#include "Launcher/Base/Win32ContextException.h"
#include "Launcher/Logging/Logger.h"
#include "Launcher/Registry/RegistrySettings.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/Handles.h"
#include "Launcher/Win32/UserSessions.h"

namespace Fenwix::Launcher::System::UserSessionLauncher {
namespace {

namespace Logger = Logging::Logger;
namespace Sessions = Win32::UserSessions;

// CreateEnvironmentBlock yields Unicode text; without CREATE_UNICODE_ENVIRONMENT, process creation
// would read the block as ANSI.
constexpr DWORD kCreationFlags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;

[[noreturn]] void ThrowWindowsError(DWORD errorCode, std::wstring message) {
    throw Base::WindowsError(static_cast<std::int32_t>(errorCode), std::move(message));
}

// The error code travels inside the result, so calls made after the failing one cannot overwrite
// it.
void ThrowIfFailed(const Sessions::CallResult& result) {
    if (!result.succeeded) {
        ThrowWindowsError(result.lastError,
                          Base::Win32ContextException::FormatSystemText(static_cast<std::int32_t>(result.lastError)));
    }
}

int StartInEverySession() {
    // Checked before any other step; a disabled mode counts as success with exit code 0.
    if (Registry::RegistrySettings::DisableStartForUsers()) {
        Logger::Info(
            L"Start-for-users disabled via registry (HKLM\\SOFTWARE\\Fenwix\\Launcher\\DisableStartForUsers=1), "
            L"skipping");
        return 0;
    }
    const std::wstring executablePath = Win32::GetExecutablePath();
    if (executablePath.empty()) {
        Logger::Error(L"Cannot determine launcher executable path");
        return 1;
    }
    Logger::Info(L"Starting launcher for all active user sessions");
    int started = 0;
    int failed = 0;
    for (const std::uint32_t sessionId : GetActiveSessionIds()) {
        // The try block sits inside the loop so that one session's failure, such as a user signing
        // out after the list was made, does not keep the others from starting.
        try {
            StartLauncherInSession(sessionId, executablePath);
            ++started;
        } catch (...) {
            ++failed;
            Logger::Warning(L"Failed to start launcher in session " + std::to_wstring(sessionId) + L": " +
                            Base::ExceptionExtensions::CurrentMessage());
        }
    }
    Logger::Info(L"Launcher start completed: " + std::to_wstring(started) + L" sessions started, " +
                 std::to_wstring(failed) + L" failed");
    return 0;
}

}  // namespace

int Execute() {
    try {
        return StartInEverySession();
    } catch (...) {
        Logger::Error(L"Failed to start launcher for user sessions", std::current_exception());
        return 1;
    }
}

std::vector<std::uint32_t> GetActiveSessionIds() {
    PWTS_SESSION_INFOW sessions = nullptr;
    DWORD count = 0;
    const Sessions::CallResult result = Sessions::EnumerateSessions(WTS_CURRENT_SERVER_HANDLE, 0, 1, &sessions, &count);
    // Takes ownership before the result is looked at, so that both the early and the normal return
    // free the list.
    const Win32::UniqueSessionMemory owner(sessions);
    if (!result.succeeded) {
        Logger::Error(L"WTSEnumerateSessions failed: " + std::to_wstring(result.lastError));
        // The caller then has nothing to loop over and ends its pass with 0 started, 0 failed and
        // exit code 0.
        return {};
    }
    std::vector<std::uint32_t> ids;
    for (DWORD index = 0; sessions != nullptr && index < count; ++index) {
        if (sessions[index].State == WTSActive) {
            ids.push_back(sessions[index].SessionId);
        }
    }
    return ids;
}

void StartLauncherInSession(std::uint32_t sessionId, const std::wstring& executablePath) {
    // STARTUPINFOW takes the desktop name as a writable string.
    std::wstring desktop = L"winsta0\\default";
    Win32::UniqueSessionHandle userToken;
    ThrowIfFailed(Sessions::QueryUserToken(sessionId, userToken.put()));
    Win32::UniqueSessionHandle primaryToken;
    ThrowIfFailed(Sessions::DuplicateToken(userToken.get(), GENERIC_ALL, nullptr, SecurityImpersonation, TokenPrimary,
                                           primaryToken.put()));
    // Only the user's own environment: the caller's (SYSTEM's) must never reach the user's launcher.
    Win32::UniqueEnvironmentBlock environment;
    const Sessions::CallResult created = Sessions::CreateUserEnvironment(environment.put(), primaryToken.get(), FALSE);
    if (!created.succeeded) {
        ThrowWindowsError(created.lastError, L"CreateEnvironmentBlock failed for session " +
                                                 std::to_wstring(sessionId) +
                                                 L"; refusing to launch with SYSTEM environment");
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.lpDesktop = desktop.data();
    // Quoted, so that a path with blanks stays one program name and the launcher sees no argument.
    std::wstring commandLine = L"\"" + executablePath + L"\"";
    PROCESS_INFORMATION information{};
    // With no application name given, Windows takes the program from the quoted start of the
    // command line. That buffer must be writable, because the wide-character call may modify it.
    // The FALSE keeps the new process from inheriting handles.
    const Sessions::CallResult startedProcess =
        Sessions::StartProcessAsUser(primaryToken.get(), nullptr, commandLine.data(), nullptr, nullptr, FALSE,
                                     kCreationFlags, environment.get(), nullptr, &startup, &information);
    // Both handles get an owner before the check that may throw; the zeroed structure leaves them
    // null if nothing was started.
    Win32::UniqueSessionHandle process(information.hProcess);
    Win32::UniqueSessionHandle thread(information.hThread);
    ThrowIfFailed(startedProcess);
    // Closing the handles does not end the process; it runs on, and only its id is needed for the
    // log.
    process.reset();
    thread.reset();
    Logger::Info(L"Started launcher in session " + std::to_wstring(sessionId) + L" (PID: " +
                 std::to_wstring(information.dwProcessId) + L")");
}

}  // namespace Fenwix::Launcher::System::UserSessionLauncher
