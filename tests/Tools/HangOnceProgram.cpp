// Stands in for a package program that hangs the first time it runs: when the marker file its last
// argument names is missing, it writes its process id there and waits until it is ended; when the
// marker exists, it ends at once with exit code 0.
#include <windows.h>

#include <string>

#include "Launcher/Win32/FileSystem.h"

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        return 2;
    }
    const std::wstring marker = argv[argc - 1];
    if (Fenwix::Launcher::Win32::FileExists(marker)) {
        return 0;
    }
    Fenwix::Launcher::Win32::WriteFile(marker, std::to_string(::GetCurrentProcessId()));
    for (;;) {
        ::Sleep(INFINITE);
    }
}
