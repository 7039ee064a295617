#include "Launcher/Shell/ShortcutCreatorNative.h"

#include <objbase.h>
#include <shlguid.h>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/Win32ContextException.h"
#include "Launcher/Win32/Com.h"
#include "Launcher/Win32/Handles.h"

namespace Fenwix::Launcher::Shell::ShortcutCreatorNative {

void SaveShortcutFile(IShellLinkW* shellLink, const std::wstring& shortcutPath) {
    Win32::UniqueComPointer<IPersistFile> file;
    Base::ThrowIfFailedHresult(shellLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.put())),
                               L"Failed to get the file interface of the shell link");
    if (!file) {
        throw Base::InvalidOperationError(L"QueryInterface returned S_OK but produced a null IPersistFile pointer");
    }
    Base::ThrowIfFailedHresult(file.get()->Save(shortcutPath.c_str(), TRUE),
                               L"Failed to save the shortcut '" + shortcutPath + L"'");
}

void CreateShortcut(const std::wstring& shortcutPath, const std::wstring& targetPath,
                    const std::wstring& workingDirectory, const std::wstring& iconPath, std::int32_t iconIndex) {
    const Win32::MultithreadedApartment apartment;
    Win32::UniqueComPointer<IShellLinkW> link;
    Base::ThrowIfFailedHresult(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                                  reinterpret_cast<void**>(link.put())),
                               L"Failed to create the shell link object");
    if (!link) {
        throw Base::InvalidOperationError(L"CoCreateInstance returned S_OK but produced a null IShellLinkW pointer");
    }
    Base::ThrowIfFailedHresult(link.get()->SetPath(targetPath.c_str()),
                               L"Failed to set the shortcut target '" + targetPath + L"'");
    Base::ThrowIfFailedHresult(link.get()->SetWorkingDirectory(workingDirectory.c_str()),
                               L"Failed to set the shortcut working folder '" + workingDirectory + L"'");
    Base::ThrowIfFailedHresult(link.get()->SetIconLocation(iconPath.c_str(), iconIndex),
                               L"Failed to set the shortcut icon '" + iconPath + L"'");
    SaveShortcutFile(link.get(), shortcutPath);
}

}  // namespace Fenwix::Launcher::Shell::ShortcutCreatorNative
