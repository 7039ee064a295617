#include "Launcher/Win32/ChildProcess.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>
#include <vector>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/Win32ContextException.h"
#include "Launcher/Win32/Clock.h"
#include "Launcher/Win32/Crypto.h"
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

// Both handles CreateProcessW hands out need closing, so the thread handle is kept here too
// although nothing below uses it.
struct StartedProcess {
    UniqueHandle process;
    UniqueHandle thread;
};

StartedProcess Start(const std::wstring& program, const std::wstring& arguments, STARTUPINFOW& startup,
                     bool inheritHandles, DWORD extraFlags) {
    std::wstring commandLine = CommandLineOf(program, arguments);
    FENWIX_SEAM_POINT(StartSeam)(program, commandLine);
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

// The pipe a program's standard error goes to. Its read end is overlapped, so that reading can end
// with the program: a process the program started may have inherited the write end and hold it far
// longer (under Wine the desktop process a program starts does, for as long as the launcher runs).
struct ErrorPipe {
    UniqueHandle read;
    UniqueHandle write;
};

std::wstring UniquePipeName() {
    std::array<std::byte, 16> random{};
    FillRandomBytes(random);
    std::wstring name = L"\\\\.\\pipe\\Fenwix.Launcher-" + std::to_wstring(::GetCurrentProcessId()) + L"-";
    for (const std::byte value : random) {
        name += L"0123456789abcdef"[std::to_integer<unsigned>(value) >> 4];
        name += L"0123456789abcdef"[std::to_integer<unsigned>(value) & 0xF];
    }
    return name;
}

ErrorPipe CreateErrorPipe(const std::wstring& program) {
    const std::wstring name = UniquePipeName();
    ErrorPipe pipe;
    // The first instance only: a pipe of that name made by anyone else fails the creation.
    pipe.read.reset(::CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 64 * 1024, 0, nullptr));
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (pipe.read) {
        pipe.write.reset(
            ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    if (!pipe.read || !pipe.write) {
        Base::ThrowLastError(L"Failed to create a pipe for the standard error of '" + program + L"'");
    }
    return pipe;
}

// Reads standard error until the program has ended and what it wrote is taken, or until no one holds
// the write end any more. Of the text the first keptBytes are kept.
class ErrorReader {
public:
    ErrorReader(HANDLE pipe, std::size_t keptBytes) : pipe_(pipe), keptBytes_(keptBytes) {
        done_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!done_) {
            Base::ThrowLastError(L"Failed to create an event for reading a program's standard error");
        }
    }

    std::string ReadUntilExit(HANDLE process) {
        bool ended = false;
        for (;;) {
            if (ended && Available() == 0) {
                return std::move(kept_);
            }
            OVERLAPPED overlapped{};
            overlapped.hEvent = done_.get();
            DWORD read = 0;
            if (!::ReadFile(pipe_, buffer_.data(), static_cast<DWORD>(buffer_.size()), nullptr, &overlapped) &&
                ::GetLastError() != ERROR_IO_PENDING) {
                return EndOfPipe();
            }
            if (!ended) {
                ended = WaitForReadOrExit(process);
            }
            if (ended && ::WaitForSingleObject(done_.get(), 0) != WAIT_OBJECT_0) {
                ::CancelIoEx(pipe_, &overlapped);
            }
            if (!::GetOverlappedResult(pipe_, &overlapped, &read, TRUE)) {
                const DWORD error = ::GetLastError();
                if (error == ERROR_OPERATION_ABORTED) {
                    continue;
                }
                return EndOfPipe(error);
            }
            Keep(read);
        }
    }

private:
    // True when the program ended before the read finished.
    bool WaitForReadOrExit(HANDLE process) const {
        const HANDLE objects[] = {done_.get(), process};
        const DWORD which = ::WaitForMultipleObjects(2, objects, FALSE, INFINITE);
        if (which == WAIT_FAILED) {
            Base::ThrowLastError(L"Failed to wait for a program's standard error");
        }
        return which == WAIT_OBJECT_0 + 1;
    }

    DWORD Available() const {
        DWORD available = 0;
        return ::PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr) ? available : 0;
    }

    std::string EndOfPipe(DWORD error = ::GetLastError()) {
        if (error != ERROR_BROKEN_PIPE) {
            Base::ThrowWin32Error(error, L"Failed to read the standard error of a program");
        }
        return std::move(kept_);
    }

    void Keep(DWORD read) {
        if (kept_.size() < keptBytes_) {
            kept_.append(buffer_.data(), std::min<std::size_t>(read, keptBytes_ - kept_.size()));
        }
    }

    HANDLE pipe_;
    std::size_t keptBytes_;
    UniqueHandle done_;
    std::array<char, 4096> buffer_{};
    std::string kept_;
};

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
    ErrorPipe errors = CreateErrorPipe(program);
    const UniqueHandle nul = OpenNulDevice();
    const StartedProcess started = StartWithStandardHandles(program, arguments, nul.get(), errors.write.get());
    // Only the child, and what it starts, may hold the write end now.
    errors.write.reset();

    ProgramErrorOutput result;
    ErrorReader reader(errors.read.get(), keptBytes);
    result.standardError = DecodeConsoleText(reader.ReadUntilExit(started.process.get()));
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

}  // namespace Fenwix::Launcher::Win32
