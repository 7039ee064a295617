/*
 * Writes a line to standard output in the encoding that suits its target.
 */
#include "Launcher/Win32/Console.h"

#include <windows.h>

#include <string>

#include "Launcher/Base/Text.h"

namespace Fenwix::Launcher::Win32 {

void WriteStandardOutputLine(std::wstring_view line) {
    const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    // A process without standard output gets no line and no error.
    if (output == nullptr || output == INVALID_HANDLE_VALUE) {
        return;
    }
    std::wstring text(line);
    text += L"\r\n";
    DWORD mode = 0;
    DWORD written = 0;
    // GetConsoleMode succeeds only for a console, which tells it from a pipe or file.
    if (::GetConsoleMode(output, &mode)) {
        ::WriteConsoleW(output, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    const std::string bytes = Base::Text::ToUtf8(text);
    ::WriteFile(output, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace Fenwix::Launcher::Win32
