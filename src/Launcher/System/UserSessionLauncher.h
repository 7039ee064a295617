#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Start-for-users mode: the launcher's own executable, without arguments and so in normal mode, once
// in every active Windows session, as that session's user. Windows hands out another session's user
// token only to LocalSystem with the TCB privilege; the mode does not check its own identity, so
// without that privilege every session fails at its token.
namespace Fenwix::Launcher::System::UserSessionLauncher {

// One pass over the sessions; returns the exit code: 0 also when sessions failed or there was none, 1
// when the own executable path is unknown or the pass fails as a whole.
[[nodiscard]] int Execute();
// The ids of the sessions in the active state, in the platform's order; empty when the sessions
// cannot be listed.
[[nodiscard]] std::vector<std::uint32_t> GetActiveSessionIds();
// Starts the program as the session's user, with that user's own environment, on "winsta0\default",
// without a console window, and does not wait for it. A failed step raises WindowsError with the
// step's error code.
void StartLauncherInSession(std::uint32_t sessionId, const std::wstring& executablePath);

}  // namespace Fenwix::Launcher::System::UserSessionLauncher
