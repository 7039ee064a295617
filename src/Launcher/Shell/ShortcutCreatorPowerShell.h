#pragma once

#include <cstdint>
#include <string>

#include "Launcher/Base/Seam.h"

namespace Fenwix::Launcher::Shell::ShortcutCreatorPowerShell {

// Writes (or overwrites) a shortcut file through the WScript.Shell COM object of Windows PowerShell
// (the powershell.exe of the system folder), started without a window and waited for without a time
// limit. Every value enters the script as a single-quoted literal with its quote characters doubled,
// so no value can change what the script does; a value that the command line cannot carry (a double
// quote or NUL character) is an ArgumentError. A non-zero exit code raises InvalidOperationError
// with the code and the first 500 characters of the error output, and so does a PowerShell that ends
// well without leaving the shortcut file.
void CreateShortcut(const std::wstring& shortcutPath, const std::wstring& targetPath,
                    const std::wstring& workingDirectory, const std::wstring& iconPath, std::int32_t iconIndex);

// Answers the program to run instead of the system's PowerShell.
FENWIX_SEAM(PowerShellPathSeam, std::wstring());

}  // namespace Fenwix::Launcher::Shell::ShortcutCreatorPowerShell
