// Stands in for another program that waits for a package's update to end: opens the event named by
// its first argument, sets the event named by its second argument once it holds it, and waits at most
// the milliseconds of its third argument. Exit codes: 0 the event was set, 1 the time ran out, 2 bad
// arguments, 3 the event could not be opened.
#include <windows.h>

#include <string>

#include "Launcher/Win32/Handles.h"

int wmain(int argc, wchar_t** argv) {
    using Fenwix::Launcher::Win32::UniqueHandle;
    if (argc != 4) {
        return 2;
    }
    const UniqueHandle watched(::OpenEventW(SYNCHRONIZE, FALSE, argv[1]));
    if (!watched) {
        return 3;
    }
    const UniqueHandle ready(::OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[2]));
    if (!ready || !::SetEvent(ready.get())) {
        return 2;
    }
    const DWORD timeout = static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10));
    return ::WaitForSingleObject(watched.get(), timeout) == WAIT_OBJECT_0 ? 0 : 1;
}
