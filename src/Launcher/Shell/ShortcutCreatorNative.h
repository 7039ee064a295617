#pragma once

#include <windows.h>
#include <shobjidl.h>

#include <cstdint>
#include <string>

namespace Fenwix::Launcher::Shell::ShortcutCreatorNative {

// Writes (or overwrites) a shortcut file through the shell link COM object, inside the multithreaded
// apartment for the duration of the call; a thread already in another apartment is used as it is.
// Failed COM calls raise Win32ContextException with their HRESULT.
void CreateShortcut(const std::wstring& shortcutPath, const std::wstring& targetPath,
                    const std::wstring& workingDirectory, const std::wstring& iconPath, std::int32_t iconIndex);

// Saves the shell link to the file through its IPersistFile interface.
void SaveShortcutFile(IShellLinkW* shellLink, const std::wstring& shortcutPath);

}  // namespace Fenwix::Launcher::Shell::ShortcutCreatorNative
