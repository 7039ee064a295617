#pragma once

#include <windows.h>
#include <shellapi.h>

#include <string>

#include "Launcher/Base/Seam.h"
#include "Launcher/Win32/Handles.h"

namespace Fenwix::Launcher::Win32::ShellExecution {

// Starts a program through the shell with the verb "runas" (the elevation prompt), the argument text
// as it stands, a normal window and no working folder. Does not wait for it; the process handle the
// start returns is closed. A failure raises Win32ContextException; a declined prompt carries
// ERROR_CANCELLED.
void StartElevated(const std::wstring& program, const std::wstring& arguments);

// Starts a file through the shell with its default verb, no arguments, a normal window and the given
// working folder (none when empty). The started process, or an empty handle when the shell started
// none (a document handed to a program already running, say). A failure raises Win32ContextException.
[[nodiscard]] UniqueHandle StartWithDefaultVerb(const std::wstring& file, const std::wstring& workingDirectory);

// Stands in for ShellExecuteExW. Wine runs every process as an administrator and shows no elevation
// prompt, so tests answer the request themselves.
FENWIX_SEAM(ShellExecuteSeam, BOOL(SHELLEXECUTEINFOW*));

}  // namespace Fenwix::Launcher::Win32::ShellExecution
