#include "Launcher/Shell/StartMenuManager.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <string_view>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/ExceptionExtensions.h"
#include "Launcher/Folders/PathHelper.h"
#include "Launcher/Logging/Logger.h"
#include "Launcher/Registry/RegistrySettings.h"
#include "Launcher/Shell/ShortcutCreatorNative.h"
#include "Launcher/Shell/ShortcutCreatorPowerShell.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"

namespace Fenwix::Launcher::Shell::StartMenuManager {
namespace {

namespace Logger = Logging::Logger;

constexpr int kFullMessageDepth = 10;
constexpr std::wstring_view kSeparators = L"\\/";

struct StartMenuFolders {
    std::wstring user;
    std::wstring common;
};

// Captured once, at the first use, and kept for the life of the process.
const StartMenuFolders& Folders() {
    static const StartMenuFolders folders{Win32::GetKnownFolderPath(FOLDERID_StartMenu),
                                          Win32::GetKnownFolderPath(FOLDERID_CommonStartMenu)};
    return folders;
}

std::wstring ProgramsFolder() {
    const std::wstring& startMenu = Registry::RegistrySettings::VirtualizedMode() ? Folders().common : Folders().user;
    if (startMenu.empty()) {
        throw Base::IoError(L"The Start Menu folder is not known");
    }
    return Win32::JoinPath(startMenu, L"Programs");
}

[[noreturn]] void RejectName(const std::wstring& name, std::wstring_view reason) {
    throw Base::ArgumentError(L"The Start-menu name '" + name + L"' cannot be used: " + std::wstring(reason));
}

// Why the last segment cannot name the shortcut. ".lnk" follows it, so its trailing dots and blanks
// stay on disk ("App." gives "App..lnk"); the rest is checked as a folder's name is.
std::optional<std::wstring> FindShortcutNameProblem(const std::wstring& segment) {
    const std::size_t kept = segment.find_last_not_of(L". ");
    const bool trimmable = kept != std::wstring::npos && segment != L"." && segment != L"..";
    return Folders::PathHelper::FindNameProblem(trimmable ? segment.substr(0, kept + 1) : segment);
}

// Every segment between separators must be a name Windows stores exactly as written; that alone
// keeps rooted, drive, UNC and ".." forms out.
void CheckNameSegments(const std::wstring& name) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = name.find_first_of(kSeparators, start);
        const std::wstring segment = name.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        const auto problem = end == std::wstring::npos ? FindShortcutNameProblem(segment)
                                                       : Folders::PathHelper::FindNameProblem(segment);
        if (problem) {
            RejectName(name, L"'" + segment + L"' " + *problem);
        }
        if (end == std::wstring::npos) {
            return;
        }
        start = end + 1;
    }
}

std::wstring CurrentFullMessage() {
    return Base::ExceptionExtensions::GetFullMessage(std::current_exception(), kFullMessageDepth);
}

void WriteShortcut(const std::wstring& shortcutPath, const std::wstring& programPath) {
    const std::wstring workingDirectory = Win32::GetDirectoryName(programPath);
    if (Registry::RegistrySettings::UsePowerShellShortcuts()) {
        Logger::Info(L"Using PowerShell shortcut creator (UsePowerShellShortcuts=1)");
        Shell::ShortcutCreatorPowerShell::CreateShortcut(shortcutPath, programPath, workingDirectory, programPath, 0);
    } else {
        Shell::ShortcutCreatorNative::CreateShortcut(shortcutPath, programPath, workingDirectory, programPath, 0);
    }
}

}  // namespace

std::wstring GetShortcutPath(const std::wstring& startMenuName) {
    const std::wstring programs = ProgramsFolder();
    if (startMenuName.find_first_of(kSeparators) == 0) {
        RejectName(startMenuName, L"it is rooted");
    }
    CheckNameSegments(startMenuName);
    std::wstring relative = startMenuName + L".lnk";
    std::replace(relative.begin(), relative.end(), L'/', L'\\');
    const std::wstring path = Win32::JoinPath(programs, relative);
    if (!Folders::PathHelper::IsPathUnderDirectory(path, programs)) {
        RejectName(startMenuName, L"the shortcut would lie outside '" + programs + L"'");
    }
    return path;
}

void CreateOrUpdateShortcut(const std::wstring& startMenuName, const std::wstring& programPath,
                            Reports::OperationIssues& issues) {
    try {
        if (!Win32::FileExists(programPath)) {
            Logger::Warning(L"Cannot create Start Menu shortcut for '" + startMenuName +
                            L"': target executable not found at '" + programPath + L"'");
            issues.Add(L"shortcut-creation-failed", L"Cannot create Start Menu shortcut: target executable not found");
            return;
        }
        const std::wstring shortcutPath = GetShortcutPath(startMenuName);
        Win32::CreateDirectories(Win32::GetDirectoryName(shortcutPath));
        WriteShortcut(shortcutPath, programPath);
        Logger::Info(L"Created Start Menu shortcut '" + startMenuName + L"' at '" + shortcutPath + L"'");
    } catch (...) {
        const std::wstring message =
            L"Failed to create Start Menu shortcut for '" + startMenuName + L"': " + CurrentFullMessage();
        Logger::Error(message);
        issues.Add(L"shortcut-creation-failed", message);
    }
}

void RemoveShortcut(const std::wstring& startMenuName, Reports::OperationIssues* issues) {
    try {
        const std::wstring shortcutPath = GetShortcutPath(startMenuName);
        if (Win32::FileExists(shortcutPath)) {
            Win32::DeleteFileOrThrow(shortcutPath);
            Logger::Info(L"Removed Start Menu shortcut '" + startMenuName + L"' from '" + shortcutPath + L"'");
        }
    } catch (...) {
        const std::wstring message =
            L"Failed to remove Start Menu shortcut for '" + startMenuName + L"': " + CurrentFullMessage();
        Logger::Warning(message);
        if (issues != nullptr) {
            issues->Add(L"shortcut-removal-failed", message);
        }
    }
}

}  // namespace Fenwix::Launcher::Shell::StartMenuManager
