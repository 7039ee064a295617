// Writes its first argument to standard error and ends. With "--heir EVENT PIDFILE" it first starts a
// copy of itself that inherits its standard error and outlives it: the copy writes its process id to
// PIDFILE and waits until the named event is set (at most a minute). Exit codes: 2 bad arguments,
// 3 the copy could not be started.
#include <windows.h>

#include <string>

#include "Launcher/Base/Text.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/Handles.h"

namespace {

using Fenwix::Launcher::Win32::UniqueHandle;

int WaitAsHeir(const std::wstring& eventName, const std::wstring& pidFile) {
    const UniqueHandle released(::CreateEventW(nullptr, TRUE, FALSE, eventName.c_str()));
    Fenwix::Launcher::Win32::WriteFile(pidFile, std::to_string(::GetCurrentProcessId()));
    ::WaitForSingleObject(released.get(), 60000);
    return 0;
}

bool StartHeir(const std::wstring& eventName, const std::wstring& pidFile) {
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring commandLine = L"\"" + std::wstring(self) + L"\" --wait \"" + eventName + L"\" \"" + pidFile + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(self, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started)) {
        return false;
    }
    const UniqueHandle process(started.hProcess);
    const UniqueHandle thread(started.hThread);
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 4 && std::wstring(argv[1]) == L"--wait") {
        return WaitAsHeir(argv[2], argv[3]);
    }
    if (argc != 2 && !(argc == 5 && std::wstring(argv[2]) == L"--heir")) {
        return 2;
    }
    if (argc == 5 && !StartHeir(argv[3], argv[4])) {
        return 3;
    }
    const std::string text = Fenwix::Launcher::Base::Text::ToUtf8(argv[1]);
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return 0;
}
