#include "Launcher/Win32/ChildProcess.h"

#include <windows.h>

#include "Launcher/Base/Win32ContextException.h"
#include "Launcher/Win32/Clock.h"
#include "Launcher/Win32/Handles.h"

namespace Fenwix::Launcher::Win32 {
namespace {

// The exit code a program ended here for running too long has.
constexpr UINT kTimedOutExitCode = 1;

struct StartedProgram {
    UniqueHandle process;
    UniqueHandle thread;
};

// Standard handles given in startup are inherited; the launcher's own handles are never inheritable.
StartedProgram StartWithoutWindow(const std::wstring& program, const std::wstring& arguments,
                                  STARTUPINFOW& startup) {
    // The program stays whole in the command line even when its path holds blanks.
    std::wstring commandLine = L"\"" + program + L"\"";
    if (!arguments.empty()) {
        commandLine += L" " + arguments;
    }
    startup.cb = sizeof(startup);
    const BOOL inherit = (startup.dwFlags & STARTF_USESTDHANDLES) != 0;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, inherit,
                          CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &started)) {
        Base::ThrowLastError(L"Failed to start '" + program + L"'");
    }
    return {UniqueHandle(started.hProcess), UniqueHandle(started.hThread)};
}

UniqueHandle OpenNullDevice() {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    UniqueHandle device(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!device) {
        Base::ThrowLastError(L"Failed to open the null device");
    }
    return device;
}

}  // namespace

void RunWithoutWindowAndWait(const std::wstring& program, const std::wstring& arguments) {
    STARTUPINFOW startup{};
    const StartedProgram started = StartWithoutWindow(program, arguments, startup);
    if (::WaitForSingleObject(started.process.get(), INFINITE) == WAIT_FAILED) {
        Base::ThrowLastError(L"Failed to wait for '" + program + L"'");
    }
}

std::optional<DWORD> RunHiddenWithTimeout(const std::wstring& program, const std::wstring& arguments,
                                          std::uint32_t timeoutMilliseconds) {
    const UniqueHandle nothing = OpenNullDevice();
    STARTUPINFOW startup{};
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing.get();
    startup.hStdOutput = nothing.get();
    startup.hStdError = nothing.get();
    const StartedProgram started = StartWithoutWindow(program, arguments, startup);
    if (!WaitForObject(started.process.get(), timeoutMilliseconds)) {
        ::TerminateProcess(started.process.get(), kTimedOutExitCode);
        return std::nullopt;
    }
    DWORD exitCode = 0;
    if (!::GetExitCodeProcess(started.process.get(), &exitCode)) {
        Base::ThrowLastError(L"Failed to read the exit code of '" + program + L"'");
    }
    return exitCode;
}

}  // namespace Fenwix::Launcher::Win32
