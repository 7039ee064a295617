/*
 * Starts programs without a window and waits for them in three ways: plainly, with standard error
 * captured, or with a time limit. Each way goes through Start, which builds the command line,
 * tells the observer and calls CreateProcessW. The two ways that redirect the standard handles
 * first pass through StartWithStandardHandles, which limits what the child inherits. Handles are
 * held by owning objects, so a throw at a later step still closes them; closing a process handle
 * does not end the process.
 */
#include "Launcher/Win32/ChildProcess.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <functional>
#include <utility>
#include <vector>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/Win32ContextException.h"
#include "Launcher/Win32/Clock.h"
#include "Launcher/Win32/Handles.h"

namespace Fenwix::Launcher::Win32 {
namespace {

// The exit code a program ended here for running too long has.
constexpr UINT kTimedOutExitCode = 1;

// The program stays whole in the command line even when its path holds blanks, and quoted, the
// arguments cannot change which program runs.
std::wstring CommandLineOf(const std::wstring& program, const std::wstring& arguments) {
    // A quotation mark inside the name would end the quoted part early, and the rest of the name
    // would be read as arguments.
    if (program.find(L'"') != std::wstring::npos) {
        throw Base::ArgumentError(L"The program '" + program + L"' holds a quotation mark");
    }
    std::wstring commandLine = L"\"" + program + L"\"";
    if (!arguments.empty()) {
        commandLine += L" " + arguments;
    }
    return commandLine;
}

// Returned by reference, so that SetStartObserver can assign to the same object Start calls; it is
// built on first use.
std::function<void(const std::wstring&, const std::wstring&)>& StartObserver() {
    static std::function<void(const std::wstring&, const std::wstring&)> observer;
    return observer;
}

// Both handles CreateProcessW hands out need closing, so the thread handle is kept here too
// although nothing below uses it.
struct StartedProcess {
    UniqueHandle process;
    UniqueHandle thread;
};

// The caller fills in startup and keeps whatever it points to alive until this returns. With
// EXTENDED_STARTUPINFO_PRESENT in extraFlags, startup must be the first member of a
// STARTUPINFOEXW.
StartedProcess Start(const std::wstring& program, const std::wstring& arguments, STARTUPINFOW& startup,
                     bool inheritHandles, DWORD extraFlags) {
    // A local, writable string, because CreateProcessW may modify the command line buffer it is
    // given.
    std::wstring commandLine = CommandLineOf(program, arguments);
    if (StartObserver()) {
        StartObserver()(program, commandLine);
    }
    PROCESS_INFORMATION started{};
    // Without an application name the system looks for the program and adds ".exe" as for any
    // command line.
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, inheritHandles ? TRUE : FALSE,
                          CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | extraFlags, nullptr, nullptr, &startup,
                          &started)) {
        Base::ThrowLastError(L"Failed to start '" + program + L"'");
    }
    return {UniqueHandle(started.hProcess), UniqueHandle(started.hThread)};
}

void WaitForExit(const UniqueHandle& process, const std::wstring& program) {
    if (::WaitForSingleObject(process.get(), INFINITE) == WAIT_FAILED) {
        Base::ThrowLastError(L"Failed to wait for '" + program + L"'");
    }
}

UniqueHandle OpenNulDevice() {
    // The TRUE makes the handle inheritable; a handle that is not inheritable cannot be passed on
    // through the child's handle list.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    UniqueHandle device(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!device) {
        Base::ThrowLastError(L"Failed to open the NUL device");
    }
    return device;
}

// A proc-thread attribute list that lets the child inherit only the given handles.
class InheritedHandleList {
public:
    // The attribute list stores a pointer to the handle array rather than the handles themselves,
    // so the array is kept as a member for as long as the list exists.
    explicit InheritedHandleList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
        // The first call is expected to fail; it only reports how many bytes a list with one
        // attribute needs.
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        memory_.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(memory_.data());
        if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
            Base::ThrowLastError(L"Failed to prepare the inherited handles");
        }
        // Owned only once initialization has succeeded, so that an uninitialized buffer is never
        // released as a list.
        list_.reset(list);
        if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                         handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
            Base::ThrowLastError(L"Failed to prepare the inherited handles");
        }
    }
    [[nodiscard]] LPPROC_THREAD_ATTRIBUTE_LIST get() const noexcept { return list_.get(); }

private:
    std::vector<HANDLE> handles_;
    std::vector<unsigned char> memory_;
    // Declared last and so destroyed first, while the buffer it lies in and the handles it refers
    // to still exist.
    UniqueAttributeList list_;
};

// Reads until the write end is closed, even after keptBytes is reached: stopping early would leave
// the child blocked on a full pipe.
std::string ReadToEnd(HANDLE pipe, std::size_t keptBytes) {
    std::string kept;
    std::array<char, 4096> buffer{};
    for (;;) {
        DWORD read = 0;
        if (!::ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
            // This is the ordinary end of a pipe whose writers have all closed it, not a failure.
            if (::GetLastError() == ERROR_BROKEN_PIPE) {
                return kept;
            }
            Base::ThrowLastError(L"Failed to read the standard error of a program");
        }
        if (read == 0) {
            return kept;
        }
        if (kept.size() < keptBytes) {
            // With keptBytes at 5000 and two full reads of 4096 bytes, the first is kept whole and
            // the second gives its first 904 bytes.
            kept.append(buffer.data(), std::min<std::size_t>(read, keptBytes - kept.size()));
        }
    }
}

std::wstring DecodeConsoleText(const std::string& bytes) {
    if (bytes.empty()) {
        return {};
    }
    // The first call measures the text in wide characters, the second fills a string of that
    // length. Empty input is handled above because the function rejects a length of zero.
    const int length = ::MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), length);
    return text;
}

// Input and output go to NUL, errors to `errors`; these are the only handles the program inherits.
StartedProcess StartWithStandardHandles(const std::wstring& program, const std::wstring& arguments, HANDLE nul,
                                        HANDLE errors) {
    // When errors also go to NUL the two handles are the same one, and it is listed once. The list
    // must outlive the Start call below, which reads it.
    const InheritedHandleList inherited(errors == nul ? std::vector<HANDLE>{nul} : std::vector<HANDLE>{nul, errors});
    STARTUPINFOEXW startup{};
    // The size of the extended structure, not of the STARTUPINFOW inside it, tells the system that
    // an attribute list follows.
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nul;
    startup.StartupInfo.hStdOutput = nul;
    startup.StartupInfo.hStdError = errors;
    startup.lpAttributeList = inherited.get();
    // Inheritance has to be switched on for the handle list to work; the list then narrows it
    // down.
    return Start(program, arguments, startup.StartupInfo, true, EXTENDED_STARTUPINFO_PRESENT);
}

// Call it after the process has ended: for a running one the system reports STILL_ACTIVE (259) as
// if it were an exit code.
DWORD ReadExitCode(const StartedProcess& started, const std::wstring& program) {
    DWORD exitCode = 0;
    if (!::GetExitCodeProcess(started.process.get(), &exitCode)) {
        Base::ThrowLastError(L"Failed to read the exit code of '" + program + L"'");
    }
    return exitCode;
}

}  // namespace

void RunWithoutWindowAndWait(const std::wstring& program, const std::wstring& arguments) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    const StartedProcess started = Start(program, arguments, startup, false, 0);
    WaitForExit(started.process, program);
}

ProgramErrorOutput RunWithoutWindowReadingErrors(const std::wstring& program, const std::wstring& arguments,
                                                 std::size_t keptBytes) {
    UniqueHandle errorRead;
    UniqueHandle errorWrite;
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // Both ends are created inheritable, then the read end is taken back, since it belongs to this
    // process alone.
    if (!::CreatePipe(errorRead.put(), errorWrite.put(), &inheritable, 0) ||
        !::SetHandleInformation(errorRead.get(), HANDLE_FLAG_INHERIT, 0)) {
        Base::ThrowLastError(L"Failed to create a pipe for the standard error of '" + program + L"'");
    }
    const UniqueHandle nul = OpenNulDevice();
    const StartedProcess started = StartWithStandardHandles(program, arguments, nul.get(), errorWrite.get());
    // Only the child may hold the write end now, so the read below ends when the child closes it.
    errorWrite.reset();

    ProgramErrorOutput result;
    result.standardError = DecodeConsoleText(ReadToEnd(errorRead.get(), keptBytes));
    // The end of standard error is not yet the end of the program, which may close that handle and
    // go on running.
    WaitForExit(started.process, program);
    result.exitCode = ReadExitCode(started, program);
    return result;
}

std::optional<DWORD> RunHiddenWithTimeout(const std::wstring& program, const std::wstring& arguments,
                                          std::uint32_t timeoutMilliseconds) {
    const UniqueHandle nul = OpenNulDevice();
    const StartedProcess started = StartWithStandardHandles(program, arguments, nul.get(), nul.get());
    // A wait that fails is treated like one that ran out of time, so the program is ended in that
    // case too.
    if (!WaitForObject(started.process.get(), timeoutMilliseconds)) {
        ::TerminateProcess(started.process.get(), kTimedOutExitCode);
        return std::nullopt;
    }
    return ReadExitCode(started, program);
}

namespace Testing {
void SetStartObserver(std::function<void(const std::wstring& program, const std::wstring& commandLine)> observer) {
    StartObserver() = std::move(observer);
}
}  // namespace Testing

}  // namespace Fenwix::Launcher::Win32
