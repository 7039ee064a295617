// Plays a package's program in the process-control tests. It writes what it sees, one line at a time,
// to its record file ("pid=<n>", "cwd=<folder>", "ready", then "event", "close", "close-ignored",
// "released" or "lifetime-over"), and ends after its lifetime in any case, so nothing outlives a test.
//
// Options (from the command line, or, when started without arguments as the launcher starts a
// package, one per line from the file "<own path>.args"):
//   --record FILE          where to write (default: "<own path>.record")
//   --event NAME           creates that event and ends when it is set (with --ignore-event: notes it only)
//   --window close|ignore  shows a main window that closes on WM_CLOSE, or ignores it
//   --unkillable NAME      refuses to be ended by others until the event NAME is set, then ends
//   --unreadable           refuses others the reading of its state and path (as a protected process does)
//   --hold FILE            keeps FILE open without sharing while it runs
//   --lifetime MS          ends after this long (default 120000)
#include <windows.h>
#include <aclapi.h>

#include <sstream>
#include <string>
#include <vector>

#include "Launcher/Base/Text.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/Handles.h"

namespace {

using Fenwix::Launcher::Win32::UniqueHandle;

struct Options {
    std::wstring record;
    std::wstring event;
    bool ignoreEvent = false;
    std::wstring window;
    std::wstring unkillableRelease;
    bool unreadable = false;
    std::wstring holdFile;
    DWORD lifetime = 120000;
};

std::wstring recordPath;

void Note(const std::wstring& line) {
    const UniqueHandle file(::CreateFileW(recordPath.c_str(), FILE_APPEND_DATA,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
    const std::string bytes = Fenwix::Launcher::Base::Text::ToUtf8(line + L"\n");
    DWORD written = 0;
    ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::vector<std::wstring> ArgumentsFromFile(const std::wstring& path) {
    std::vector<std::wstring> arguments;
    if (!Fenwix::Launcher::Win32::FileExists(path)) {
        return arguments;
    }
    std::wistringstream lines(Fenwix::Launcher::Base::Text::FromUtf8(Fenwix::Launcher::Win32::ReadFile(path)));
    std::wstring line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == L'\r') {
            line.pop_back();
        }
        if (!line.empty()) {
            arguments.push_back(line);
        }
    }
    return arguments;
}

Options ParseOptions(std::vector<std::wstring> arguments, const std::wstring& self) {
    if (arguments.empty()) {
        arguments = ArgumentsFromFile(self + L".args");
    }
    Options options;
    options.record = self + L".record";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::wstring& name = arguments[i];
        const std::wstring value = i + 1 < arguments.size() ? arguments[i + 1] : L"";
        if (name == L"--ignore-event") {
            options.ignoreEvent = true;
            continue;
        }
        if (name == L"--unreadable") {
            options.unreadable = true;
            continue;
        }
        ++i;
        if (name == L"--record") {
            options.record = value;
        } else if (name == L"--event") {
            options.event = value;
        } else if (name == L"--window") {
            options.window = value;
        } else if (name == L"--unkillable") {
            options.unkillableRelease = value;
        } else if (name == L"--hold") {
            options.holdFile = value;
        } else if (name == L"--lifetime") {
            options.lifetime = static_cast<DWORD>(std::stoul(value));
        }
    }
    return options;
}

// Denies every other process these rights on this one.
bool RefuseToOthers(DWORD rights) {
    EXPLICIT_ACCESSW deny{};
    deny.grfAccessPermissions = rights;
    deny.grfAccessMode = DENY_ACCESS;
    deny.grfInheritance = NO_INHERITANCE;
    deny.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
    deny.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    deny.Trustee.ptstrName = const_cast<wchar_t*>(L"EVERYONE");
    PACL current = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(::GetCurrentProcess(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                          &current, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    const Fenwix::Launcher::Win32::UniqueLocalMemory descriptorOwner(descriptor);
    PACL updated = nullptr;
    if (::SetEntriesInAclW(1, &deny, current, &updated) != ERROR_SUCCESS) {
        return false;
    }
    const Fenwix::Launcher::Win32::UniqueLocalMemory updatedOwner(updated);
    return ::SetSecurityInfo(::GetCurrentProcess(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                             updated, nullptr) == ERROR_SUCCESS;
}

bool ignoreClose = false;

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE) {
        Note(ignoreClose ? L"close-ignored" : L"close");
        if (!ignoreClose) {
            ::DestroyWindow(window);
        }
        return 0;
    }
    if (message == WM_DESTROY) {
        ::PostQuitMessage(0);
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

bool ShowMainWindow() {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &WindowProcedure;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"FenwixTestPackageProgram";
    ::RegisterClassW(&windowClass);
    const HWND window = ::CreateWindowW(windowClass.lpszClassName, L"Test package program", WS_OVERLAPPEDWINDOW, 0, 0,
                                        200, 100, nullptr, nullptr, windowClass.hInstance, nullptr);
    if (window == nullptr) {
        return false;
    }
    ::ShowWindow(window, SW_SHOWNORMAL);
    return true;
}

UniqueHandle CreateNamedEvent(const std::wstring& name) {
    return UniqueHandle(::CreateEventW(nullptr, TRUE, FALSE, name.c_str()));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring self = Fenwix::Launcher::Win32::GetExecutablePath();
    const Options options = ParseOptions(std::vector<std::wstring>(argv + 1, argv + argc), self);
    recordPath = options.record;
    Note(L"pid=" + std::to_wstring(::GetCurrentProcessId()));
    wchar_t folder[MAX_PATH + 1]{};
    ::GetCurrentDirectoryW(MAX_PATH + 1, folder);
    Note(std::wstring(L"cwd=") + folder);

    UniqueHandle held;
    if (!options.holdFile.empty()) {
        held.reset(::CreateFileW(options.holdFile.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!held) {
            Note(L"hold-failed");
            return 3;
        }
    }
    std::vector<HANDLE> waits;
    const UniqueHandle shutdown = options.event.empty() ? UniqueHandle() : CreateNamedEvent(options.event);
    if (shutdown) {
        waits.push_back(shutdown.get());
    }
    const UniqueHandle release =
        options.unkillableRelease.empty() ? UniqueHandle() : CreateNamedEvent(options.unkillableRelease);
    if (release) {
        if (!RefuseToOthers(PROCESS_TERMINATE)) {
            Note(L"protect-failed");
            return 4;
        }
        waits.push_back(release.get());
    }
    if (options.unreadable &&
        !RefuseToOthers(PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ)) {
        Note(L"protect-failed");
        return 4;
    }
    ignoreClose = options.window == L"ignore";
    if (!options.window.empty() && !ShowMainWindow()) {
        Note(L"window-failed");
        return 5;
    }
    Note(L"ready");

    const ULONGLONG deadline = ::GetTickCount64() + options.lifetime;
    bool eventNoted = false;
    for (;;) {
        const ULONGLONG now = ::GetTickCount64();
        if (now >= deadline) {
            Note(L"lifetime-over");
            return 0;
        }
        const DWORD result = ::MsgWaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE,
                                                         static_cast<DWORD>(deadline - now), QS_ALLINPUT);
        if (result < WAIT_OBJECT_0 + waits.size()) {
            const HANDLE signalled = waits[result - WAIT_OBJECT_0];
            if (signalled == release.get()) {
                Note(L"released");
                return 0;
            }
            if (!eventNoted) {
                Note(L"event");
                eventNoted = true;
            }
            if (!options.ignoreEvent) {
                return 0;
            }
            // Manual reset: stop waiting on it, or the loop would spin.
            waits.erase(waits.begin() + static_cast<std::ptrdiff_t>(result - WAIT_OBJECT_0));
            continue;
        }
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                Note(L"window-closed");
                return 0;
            }
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
}
