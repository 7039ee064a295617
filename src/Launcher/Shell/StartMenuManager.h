#pragma once

#include <string>

#include "Launcher/Reports/OperationIssues.h"

namespace Fenwix::Launcher::Shell::StartMenuManager {

// The package's shortcut: the Start Menu's "Programs" folder (the common Start Menu when the
// VirtualizedMode setting is on, else the user's), then the Start-menu name and ".lnk". The name may
// hold sub-folders (separated by "\" or "/", written with "\"); a name that would leave the Programs
// folder (rooted, a drive, "..") or that Windows would store under another name (trailing dots or
// blanks, reserved device names, characters it refuses) is an ArgumentError.
[[nodiscard]] std::wstring GetShortcutPath(const std::wstring& startMenuName);

// Creates or overwrites the shortcut to the program (its own folder as working folder, its first
// icon), through PowerShell when the UsePowerShellShortcuts setting is on; failures are logged and
// recorded in the issues, never raised.
void CreateOrUpdateShortcut(const std::wstring& startMenuName, const std::wstring& programPath,
                            Reports::OperationIssues& issues);

// Deletes the package's shortcut; a missing one is no error. The folders stay. Failures are logged
// and recorded in the issues (when given), never raised.
void RemoveShortcut(const std::wstring& startMenuName, Reports::OperationIssues* issues);

}  // namespace Fenwix::Launcher::Shell::StartMenuManager
