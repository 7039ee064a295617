#pragma once

#include <windows.h>
#include <shellapi.h>

#include <functional>
#include <string>

namespace Fenwix::Launcher::Win32::ShellExecution {

// Starts a program through the shell with the verb "runas" (the elevation prompt), the argument text
// as it stands, a normal window and no working folder. Does not wait for it; the process handle the
// start returns is closed. A failure raises Win32ContextException; a declined prompt carries
// ERROR_CANCELLED.
void StartElevated(const std::wstring& program, const std::wstring& arguments);

namespace Testing {
// Stands in for ShellExecuteExW. Wine runs every process as an administrator and shows no elevation
// prompt, so tests answer the request themselves. Empty: the real call.
void SetShellExecuteHook(std::function<BOOL(SHELLEXECUTEINFOW*)> hook);
}  // namespace Testing

}  // namespace Fenwix::Launcher::Win32::ShellExecution
