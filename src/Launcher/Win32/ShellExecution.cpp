#include "Launcher/Win32/ShellExecution.h"

#include <objbase.h>

#include <utility>

#include "Launcher/Base/Win32ContextException.h"
#include "Launcher/Win32/Handles.h"

namespace Fenwix::Launcher::Win32::ShellExecution {
namespace {

// The shell may hand the request to extensions that need COM on the calling thread.
class ComApartment {
public:
    // On a thread already initialised in this mode the call still succeeds and needs its own
    // CoUninitialize. In another mode it fails, and the existing apartment must then be left
    // alone.
    ComApartment()
        : initialized_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
    ~ComApartment() {
        if (initialized_) {
            ::CoUninitialize();
        }
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

private:
    bool initialized_;
};

}  // namespace

void StartElevated(const std::wstring& program, const std::wstring& arguments) {
    const ComApartment apartment;
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // NOASYNC: the caller may exit right after the start.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
    info.lpVerb = L"runas";
    info.lpFile = program.c_str();
    info.lpParameters = arguments.c_str();
    info.nShow = SW_SHOWNORMAL;
    const BOOL started = FENWIX_SEAM_OR(ShellExecuteSeam, ::ShellExecuteExW)(&info);
    const DWORD error = ::GetLastError();
    const UniqueHandle process(info.hProcess);
    if (!started) {
        Base::ThrowWin32Error(static_cast<std::int32_t>(error), L"Failed to start '" + program + L"' elevated");
    }
}

UniqueHandle StartWithDefaultVerb(const std::wstring& file, const std::wstring& workingDirectory) {
    const ComApartment apartment;
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpFile = file.c_str();
    info.lpDirectory = workingDirectory.empty() ? nullptr : workingDirectory.c_str();
    info.nShow = SW_SHOWNORMAL;
    const BOOL started = FENWIX_SEAM_OR(ShellExecuteSeam, ::ShellExecuteExW)(&info);
    const DWORD error = ::GetLastError();
    UniqueHandle process(info.hProcess);
    if (!started) {
        Base::ThrowWin32Error(static_cast<std::int32_t>(error), L"Failed to start '" + file + L"'");
    }
    return process;
}

}  // namespace Fenwix::Launcher::Win32::ShellExecution
