// Stands in for a package's uninstall program: writes its own command line, as UTF-8, to the file its
// last argument names, after a short pause (so that a caller that does not wait would miss it), and
// the path of its own program file to that name followed by ".program".
#include <windows.h>

#include <string>

#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Base/Text.h"

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        return 2;
    }
    ::Sleep(500);
    const std::wstring record = argv[argc - 1];
    Fenwix::Launcher::Win32::WriteFile(
        record + L".program", Fenwix::Launcher::Base::Text::ToUtf8(Fenwix::Launcher::Win32::GetExecutablePath()));
    Fenwix::Launcher::Win32::WriteFile(record, Fenwix::Launcher::Base::Text::ToUtf8(::GetCommandLineW()));
    return 0;
}
