// Stands in for another program that waits for a package's update to end: opens the event named by
// its first argument, sets the event named by its second argument once it holds it, and waits at most
// the milliseconds of its third argument. With three more arguments (a key below HKEY_CURRENT_USER, a
// value name and a file), it writes that text value, as UTF-8, into the file as soon as it woke, which
// is what a watcher learns about the package at that moment. Exit codes: 0 the event was set, 1 the
// time ran out, 2 bad arguments, 3 the event could not be opened.
#include <windows.h>

#include <string>

#include "Launcher/Base/Text.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/Handles.h"

namespace {

std::wstring ReadUserValue(const wchar_t* key, const wchar_t* name) {
    wchar_t buffer[1024]{};
    DWORD size = sizeof(buffer) - sizeof(wchar_t);
    if (::RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, buffer, &size) !=
        ERROR_SUCCESS) {
        return L"(none)";
    }
    return buffer;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    using Fenwix::Launcher::Win32::UniqueHandle;
    if (argc != 4 && argc != 7) {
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
    if (::WaitForSingleObject(watched.get(), timeout) != WAIT_OBJECT_0) {
        return 1;
    }
    if (argc == 7) {
        Fenwix::Launcher::Win32::WriteFile(argv[6],
                                           Fenwix::Launcher::Base::Text::ToUtf8(ReadUserValue(argv[4], argv[5])));
    }
    return 0;
}
