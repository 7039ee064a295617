// Stands in for a package's uninstall program: writes its own command line, as UTF-8, to the file its
// last argument names, after a short pause (so that a caller that does not wait would miss it), and
// the path of its own program file to that name followed by ".program". The name may hold
// environment variables ("%TEMP%\..."), so that a package's manifest can name a file outside the
// package's folder, which its removal deletes.
#include <windows.h>

#include <string>

#include "Launcher/Base/Text.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"

namespace {

std::wstring Expanded(const wchar_t* text) {
    std::wstring expanded(32768, L'\0');
    const DWORD length = ::ExpandEnvironmentStringsW(text, expanded.data(), static_cast<DWORD>(expanded.size()));
    if (length == 0 || length > expanded.size()) {
        return text;
    }
    expanded.resize(length - 1);
    return expanded;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        return 2;
    }
    ::Sleep(500);
    const std::wstring record = Expanded(argv[argc - 1]);
    Fenwix::Launcher::Win32::WriteFile(
        record + L".program", Fenwix::Launcher::Base::Text::ToUtf8(Fenwix::Launcher::Win32::GetExecutablePath()));
    Fenwix::Launcher::Win32::WriteFile(record, Fenwix::Launcher::Base::Text::ToUtf8(::GetCommandLineW()));
    return 0;
}
