#include "Launcher/Shell/ShortcutCreatorPowerShell.h"

#include <windows.h>
#include <shlobj.h>

#include <string_view>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/StringExtensions.h"
#include "Launcher/Win32/ChildProcess.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"

namespace Fenwix::Launcher::Shell::ShortcutCreatorPowerShell {
namespace {

constexpr int kErrorOutputLength = 500;
// Enough bytes for more than 500 characters in any code page, so the shortened text is the same as
// the one of the whole output.
constexpr std::size_t kKeptErrorBytes = 8192;

// Never a search along the current folder or PATH: always the system's own copy.
std::wstring SystemPowerShellPath() {
    const std::wstring system = Win32::GetKnownFolderPath(FOLDERID_System);
    if (system.empty()) {
        throw Base::IoError(L"The Windows system folder is not known");
    }
    return Win32::JoinPath(system, L"WindowsPowerShell\\v1.0\\powershell.exe");
}

// The characters PowerShell takes as a single quote: the apostrophe and the typographic ones.
bool IsSingleQuote(wchar_t character) {
    return character == L'\'' || character == L'\u2018' || character == L'\u2019' || character == L'\u201A' ||
           character == L'\u201B';
}

// A PowerShell single-quoted literal, inside which only a single quote is special and a doubled one
// stands for itself. The script travels as one double-quoted argument, so a double quote (or a NUL)
// in a value would cut it apart: such a value is refused; no Windows path holds one.
std::wstring Literal(std::wstring_view value) {
    if (value.find_first_of(std::wstring_view(L"\"\0", 2)) != std::wstring_view::npos) {
        throw Base::ArgumentError(L"The value '" + std::wstring(value) +
                                  L"' cannot be passed to PowerShell: it holds a double quote or NUL character");
    }
    std::wstring literal = L"'";
    for (const wchar_t character : value) {
        literal += character;
        if (IsSingleQuote(character)) {
            literal += character;
        }
    }
    return literal + L"'";
}

std::wstring BuildScript(const std::wstring& shortcutPath, const std::wstring& targetPath,
                         const std::wstring& workingDirectory, const std::wstring& iconPath, std::int32_t iconIndex) {
    const std::wstring lines[] = {
        L"$shell = New-Object -ComObject 'WScript.Shell'",
        L"$shortcut = $shell.CreateShortcut(" + Literal(shortcutPath) + L")",
        L"$shortcut.TargetPath = " + Literal(targetPath),
        L"$shortcut.WorkingDirectory = " + Literal(workingDirectory),
        L"$shortcut.IconLocation = " + Literal(iconPath + L"," + std::to_wstring(iconIndex)),
        L"$shortcut.Save()",
    };
    std::wstring script;
    for (const auto& line : lines) {
        script += script.empty() ? line : L"\r\n" + line;
    }
    return script;
}

}  // namespace

void CreateShortcut(const std::wstring& shortcutPath, const std::wstring& targetPath,
                    const std::wstring& workingDirectory, const std::wstring& iconPath, std::int32_t iconIndex) {
    const std::wstring script = BuildScript(shortcutPath, targetPath, workingDirectory, iconPath, iconIndex);
    const Win32::ProgramErrorOutput result = Win32::RunWithoutWindowReadingErrors(
        FENWIX_SEAM_OR(PowerShellPathSeam, SystemPowerShellPath)(),
        L"-NoProfile -ExecutionPolicy Bypass -Command \"" + script + L"\"", kKeptErrorBytes);
    if (result.exitCode != 0) {
        throw Base::InvalidOperationError(L"PowerShell exited with code " +
                                          std::to_wstring(static_cast<std::int32_t>(result.exitCode)) + L": " +
                                          Base::StringExtensions::Truncate(result.standardError, kErrorOutputLength));
    }
    if (!Win32::FileExists(shortcutPath)) {
        throw Base::InvalidOperationError(L"PowerShell exited with code 0 but left no shortcut at '" + shortcutPath +
                                          L"'");
    }
}

}  // namespace Fenwix::Launcher::Shell::ShortcutCreatorPowerShell
