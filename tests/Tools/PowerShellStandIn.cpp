// Plays Windows PowerShell for the shortcut tests (copied as "powershell.exe"). Beside its own file it
// records what it was given and reads what it should do:
//   pid.txt           its process id, written first
//   command-line.txt  its whole command line, UTF-8
//   stdin.txt         everything it read from standard input, to its end
//   stdout.txt        bytes to write to standard output (optional)
//   stderr.txt        bytes to write to standard error before ending (optional)
//   exit-code.txt     the exit code to end with (optional); when it is not 0 nothing else is done
//   no-shortcut.txt   when present, ends with 0 without writing the shortcut
// Otherwise it reads the six-line shortcut script from the "-Command" argument, taking single-quoted
// literals as PowerShell does (any of its five single-quote characters ends a literal, two of them in
// a row stand for one), and writes the shortcut it describes. A script of any other shape ends with 2.
#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Launcher/Base/Text.h"
#include "Launcher/Shell/ShortcutCreatorNative.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"

namespace {

namespace Win32 = Fenwix::Launcher::Win32;
using Fenwix::Launcher::Base::Text::ToUtf8;

std::wstring Beside(std::wstring_view name) {
    return Win32::JoinPath(Win32::GetDirectoryName(Win32::GetExecutablePath()), name);
}

std::optional<std::string> Setting(std::wstring_view name) {
    const std::wstring path = Beside(name);
    return Win32::FileExists(path) ? std::optional<std::string>(Win32::ReadFile(path)) : std::nullopt;
}

std::string ReadAll(HANDLE input) {
    std::string bytes;
    char buffer[4096];
    DWORD read = 0;
    while (input != nullptr && input != INVALID_HANDLE_VALUE &&
           ::ReadFile(input, buffer, sizeof(buffer), &read, nullptr) && read > 0) {
        bytes.append(buffer, read);
    }
    return bytes;
}

void WriteAll(HANDLE output, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 65536));
        if (!::WriteFile(output, bytes.data(), chunk, &written, nullptr) || written == 0) {
            return;
        }
        bytes.remove_prefix(written);
    }
}

bool IsSingleQuote(wchar_t c) { return c == 0x27 || c == 0x2018 || c == 0x2019 || c == 0x201A || c == 0x201B; }

// Reads "<before>'literal'<after>" exactly; none when the text has another shape.
std::optional<std::wstring> LiteralBetween(std::wstring_view text, std::wstring_view before, std::wstring_view after) {
    if (!text.starts_with(before) || text.size() <= before.size() || !IsSingleQuote(text[before.size()])) {
        return std::nullopt;
    }
    std::wstring value;
    std::size_t i = before.size() + 1;
    for (; i < text.size(); ++i) {
        if (IsSingleQuote(text[i])) {
            if (i + 1 < text.size() && IsSingleQuote(text[i + 1])) {
                value += text[++i];
                continue;
            }
            break;
        }
        value += text[i];
    }
    if (i >= text.size() || text.substr(i + 1) != after) {
        return std::nullopt;
    }
    return value;
}

std::vector<std::wstring_view> Lines(std::wstring_view script) {
    std::vector<std::wstring_view> lines;
    for (std::size_t end; (end = script.find(L"\r\n")) != std::wstring_view::npos;) {
        lines.push_back(script.substr(0, end));
        script.remove_prefix(end + 2);
    }
    lines.push_back(script);
    return lines;
}

bool WriteShortcutOfScript(std::wstring_view script) {
    const auto lines = Lines(script);
    if (lines.size() != 6 || lines[0] != L"$shell = New-Object -ComObject 'WScript.Shell'" ||
        lines[5] != L"$shortcut.Save()") {
        return false;
    }
    const auto path = LiteralBetween(lines[1], L"$shortcut = $shell.CreateShortcut(", L")");
    const auto target = LiteralBetween(lines[2], L"$shortcut.TargetPath = ", L"");
    const auto folder = LiteralBetween(lines[3], L"$shortcut.WorkingDirectory = ", L"");
    const auto icon = LiteralBetween(lines[4], L"$shortcut.IconLocation = ", L"");
    if (!path || !target || !folder || !icon || icon->find(L',') == std::wstring::npos) {
        return false;
    }
    const std::size_t comma = icon->rfind(L',');
    Fenwix::Launcher::Shell::ShortcutCreatorNative::CreateShortcut(*path, *target, *folder, icon->substr(0, comma),
                                                                   std::stoi(icon->substr(comma + 1)));
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    Win32::WriteFile(Beside(L"pid.txt"), std::to_string(::GetCurrentProcessId()));
    Win32::WriteFile(Beside(L"command-line.txt"), ToUtf8(::GetCommandLineW()));
    Win32::WriteFile(Beside(L"stdin.txt"), ReadAll(::GetStdHandle(STD_INPUT_HANDLE)));
    if (const auto output = Setting(L"stdout.txt")) {
        WriteAll(::GetStdHandle(STD_OUTPUT_HANDLE), *output);
    }
    if (const auto errors = Setting(L"stderr.txt")) {
        WriteAll(::GetStdHandle(STD_ERROR_HANDLE), *errors);
    }
    const long long exitCode = std::stoll(Setting(L"exit-code.txt").value_or("0"));
    if (exitCode != 0) {
        return static_cast<int>(exitCode);
    }
    if (Setting(L"no-shortcut.txt")) {
        return 0;
    }
    const bool expectedOptions = argc == 6 && std::wstring_view(argv[1]) == L"-NoProfile" &&
                                 std::wstring_view(argv[2]) == L"-ExecutionPolicy" &&
                                 std::wstring_view(argv[3]) == L"Bypass" && std::wstring_view(argv[4]) == L"-Command";
    if (!expectedOptions || !WriteShortcutOfScript(argv[5])) {
        WriteAll(::GetStdHandle(STD_ERROR_HANDLE), "unexpected command line");
        return 2;
    }
    return 0;
}
