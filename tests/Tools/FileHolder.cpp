// Stands in for a program that keeps a file open: opens the file for reading with the share mode named
// by its second argument ("none", "read" or "readwrite"), sets the event named by its third argument
// once the file is open, and holds it until it is ended or the process whose id is its fourth argument
// ends. Exit codes: 2 bad arguments, 3 the file could not be opened.
#include <windows.h>

#include <string>

#include "Launcher/Win32/Handles.h"

namespace {

using Fenwix::Launcher::Win32::UniqueHandle;

bool ShareModeOf(const std::wstring& name, DWORD& shareMode) {
    if (name == L"none") {
        shareMode = 0;
    } else if (name == L"read") {
        shareMode = FILE_SHARE_READ;
    } else if (name == L"readwrite") {
        shareMode = FILE_SHARE_READ | FILE_SHARE_WRITE;
    } else {
        return false;
    }
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    DWORD shareMode = 0;
    if (argc != 5 || !ShareModeOf(argv[2], shareMode)) {
        return 2;
    }
    const UniqueHandle file(
        ::CreateFileW(argv[1], GENERIC_READ, shareMode, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return 3;
    }
    const UniqueHandle owner(::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::wcstoul(argv[4], nullptr, 10))));
    const UniqueHandle ready(::OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[3]));
    if (!owner || !ready || !::SetEvent(ready.get())) {
        return 2;
    }
    ::WaitForSingleObject(owner.get(), INFINITE);
    return 0;
}
