#include "Launcher/Win32/ChildProcess.h"

#include <windows.h>

#include "Launcher/Base/Win32ContextException.h"
#include "Launcher/Win32/Handles.h"

namespace Fenwix::Launcher::Win32 {

void RunWithoutWindowAndWait(const std::wstring& program, const std::wstring& arguments) {
    // The program stays whole in the command line even when its path holds blanks.
    std::wstring commandLine = L"\"" + program + L"\"";
    if (!arguments.empty()) {
        commandLine += L" " + arguments;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                          CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &started)) {
        Base::ThrowLastError(L"Failed to start '" + program + L"'");
    }
    const UniqueHandle process(started.hProcess);
    const UniqueHandle thread(started.hThread);
    if (::WaitForSingleObject(process.get(), INFINITE) == WAIT_FAILED) {
        Base::ThrowLastError(L"Failed to wait for '" + program + L"'");
    }
}

}  // namespace Fenwix::Launcher::Win32
