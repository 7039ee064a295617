#include "Launcher/Win32/Processes.h"

#include <tlhelp32.h>

#include <utility>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/Text.h"
#include "Launcher/Base/Win32ContextException.h"
#include "Launcher/Win32/Clock.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/GrowingBuffer.h"

namespace Fenwix::Launcher::Win32 {
namespace {

constexpr DWORD kControlRights = PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE | PROCESS_TERMINATE;
constexpr DWORD kWatchRights = PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE;

std::wstring ProcessText(DWORD processId) { return L"process " + std::to_wstring(processId); }

// The image path of an opened process; none when the system knows none.
std::optional<std::wstring> QueryImagePath(HANDLE process, DWORD processId) {
    BufferRead<std::wstring> path = ReadGrowing<std::wstring>([&](wchar_t* buffer, std::size_t capacity) {
        DWORD length = static_cast<DWORD>(capacity);
        if (::QueryFullProcessImageNameW(process, 0, buffer, &length)) {
            return BufferAnswer::Filled(length);
        }
        const DWORD error = ::GetLastError();
        return error == ERROR_INSUFFICIENT_BUFFER ? BufferAnswer::TooSmall() : BufferAnswer::Failed(error);
    });
    if (!path.data && path.error != ERROR_INSUFFICIENT_BUFFER) {
        Base::ThrowWin32Error(static_cast<std::int32_t>(path.error),
                              L"Failed to read the main module of " + ProcessText(processId));
    }
    return path.data && !path.data->empty() ? std::move(path.data) : std::nullopt;
}

struct WindowSearch {
    DWORD processId;
    HWND found;
};

// Called by EnumWindows for each top-level window until it returns FALSE at the first match. The
// owner test leaves out dialogs that belong to another window.
BOOL CALLBACK MatchMainWindow(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<WindowSearch*>(parameter);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    if (owner == search->processId && ::IsWindowVisible(window) && ::GetWindow(window, GW_OWNER) == nullptr) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

std::wstring ImageNameOf(std::wstring_view exeFile) {
    constexpr std::wstring_view extension = L".exe";
    if (Base::Text::EndsWithIgnoreCase(exeFile, extension)) {
        exeFile.remove_suffix(extension.size());
    }
    return std::wstring(exeFile);
}

bool HasImageName(std::wstring_view exeFile, std::wstring_view name) {
    constexpr std::wstring_view extension = L".exe";
    // "App.EXE" has 7 characters, 3 for "app" plus 4 for the extension, so only its first 3 are
    // compared.
    if (exeFile.size() == name.size() + extension.size() && Base::Text::EndsWithIgnoreCase(exeFile, extension)) {
        return Base::Text::EqualsIgnoreCase(exeFile.substr(0, name.size()), name);
    }
    // At equal length only a file without the extension can match: "app.exe" goes by "app", not by
    // "app.exe".
    return exeFile.size() == name.size() && !Base::Text::EndsWithIgnoreCase(exeFile, extension) &&
           Base::Text::EqualsIgnoreCase(exeFile, name);
}

std::vector<ProcessEntry> ListProcesses() {
    const UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) {
        Base::ThrowLastError(L"Failed to take a snapshot of the processes");
    }
    std::vector<ProcessEntry> entries;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
        entries.push_back({entry.th32ProcessID, entry.szExeFile, entry.th32ParentProcessID});
    }
    return entries;
}

Process::Process(DWORD processId, std::wstring name) : id_(processId), name_(std::move(name)) {
    handle_.reset(::OpenProcess(kControlRights, FALSE, processId));
    // Only refused access is worth a second try with fewer rights; another error, such as an
    // unknown id, is kept for Handle to raise.
    if (!handle_ && ::GetLastError() == ERROR_ACCESS_DENIED) {
        // Still watchable and readable, only not to be ended.
        handle_.reset(::OpenProcess(kWatchRights, FALSE, processId));
    }
    if (!handle_) {
        openError_ = ::GetLastError();
    }
}

// The member id_ is declared before handle_ and so is initialised first, while the parameter still
// holds the handle; the declaration order must stay.
Process::Process(UniqueHandle handle) : id_(::GetProcessId(handle.get())), handle_(std::move(handle)) {
    try {
        if (const auto path = QueryImagePath(handle_.get(), id_)) {
            name_ = ImageNameOf(GetFileName(*path));
        }
    } catch (const Base::WindowsError&) {
        // The name stays unknown; reading it says why.
    }
}

const std::wstring& Process::Name() const {
    if (name_.empty()) {
        throw Base::InvalidOperationError(L"Process has exited, so the requested information is not available");
    }
    return name_;
}

HANDLE Process::Handle() const {
    if (!handle_) {
        Base::ThrowWin32Error(static_cast<std::int32_t>(openError_), L"Failed to open " + ProcessText(id_));
    }
    return handle_.get();
}

std::optional<std::wstring> Process::MainModulePath() const { return QueryImagePath(Handle(), id_); }

HWND Process::MainWindow() const {
    // EnumWindows also returns FALSE when the callback stops it, so its result is ignored and only
    // the found field tells of a match.
    WindowSearch search{id_, nullptr};
    ::EnumWindows(&MatchMainWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

bool Process::CloseMainWindow() const {
    const HWND window = MainWindow();
    // The message is only queued: true does not mean that the window closed or the process ended.
    return window != nullptr && ::PostMessageW(window, WM_CLOSE, 0, 0);
}

bool Process::HasExited() const {
    if (!handle_) {
        throw Base::InvalidOperationError(L"No process is associated with this object");
    }
    return ::WaitForSingleObject(handle_.get(), 0) == WAIT_OBJECT_0;
}

bool Process::WaitForExit(std::uint32_t milliseconds) const { return WaitForObject(Handle(), milliseconds); }

void Process::Kill() const {
    if (!::TerminateProcess(Handle(), kKilledExitCode)) {
        // Ending a process that has already ended fails too, and that counts as success. The error
        // is saved first because the wait in HasExited may overwrite it.
        const DWORD error = ::GetLastError();
        if (!HasExited()) {
            Base::ThrowWin32Error(static_cast<std::int32_t>(error), L"Failed to end " + ProcessText(id_));
        }
    }
}

std::vector<Process> GetProcessesByName(const std::wstring& name) { return GetProcessesByName(name, ListProcesses()); }

std::vector<Process> GetProcessesByName(const std::wstring& name, const std::vector<ProcessEntry>& snapshot) {
    std::vector<Process> processes;
    for (const auto& entry : snapshot) {
        if (HasImageName(entry.exeFile, name)) {
            // A process that ended since the snapshot is still added; the error of its open
            // surfaces on use.
            processes.emplace_back(entry.processId, ImageNameOf(entry.exeFile));
        }
    }
    return processes;
}

DWORD CurrentProcessId() noexcept { return ::GetCurrentProcessId(); }

std::wstring SystemProgramPath(const std::wstring& fileName) {
    const BufferRead<std::wstring> folder =
        ReadGrowingText([](wchar_t* buffer, DWORD size) { return ::GetSystemDirectoryW(buffer, size); });
    if (!folder.data) {
        Base::ThrowWin32Error(static_cast<std::int32_t>(folder.error), L"Failed to find the system folder");
    }
    return JoinPath(*folder.data, fileName);
}

}  // namespace Fenwix::Launcher::Win32
