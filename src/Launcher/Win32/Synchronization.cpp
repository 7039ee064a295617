/*
 * Wraps creating, opening, setting, resetting and closing named events so that failures surface as
 * exceptions, except that an open which finds no such event yields an empty result.
 */
#include "Launcher/Win32/Synchronization.h"

#include <cstdint>
#include <utility>

#include "Launcher/Base/Win32ContextException.h"

namespace Fenwix::Launcher::Win32 {

NamedEvent CreateOrOpenManualResetEvent(const std::wstring& name) {
    UniqueHandle handle(
        ::CreateEventExW(nullptr, name.c_str(), CREATE_EVENT_MANUAL_RESET, SYNCHRONIZE | EVENT_MODIFY_STATE));
    // Read at once, because it also matters on success: ERROR_ALREADY_EXISTS is then the only sign
    // that the event was opened and not created.
    const DWORD error = ::GetLastError();
    if (!handle) {
        Base::ThrowWin32Error(static_cast<std::int32_t>(error), L"Failed to create event '" + name + L"'");
    }
    return NamedEvent{std::move(handle), error == ERROR_ALREADY_EXISTS};
}

std::optional<UniqueHandle> OpenEventForSetting(const std::wstring& name) {
    UniqueHandle event(::OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str()));
    if (event) {
        return event;
    }
    switch (const DWORD error = ::GetLastError()) {
        // These codes all mean that no event can be reached under this name, so the caller gets
        // none.
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_HANDLE:
            return std::nullopt;
        default:
            Base::ThrowWin32Error(static_cast<std::int32_t>(error), L"Failed to open event '" + name + L"'");
    }
}

void SetEventOrThrow(HANDLE event) {
    if (!::SetEvent(event)) {
        Base::ThrowLastError(L"Failed to set event");
    }
}

void ResetEventOrThrow(HANDLE event) {
    if (!::ResetEvent(event)) {
        Base::ThrowLastError(L"Failed to reset event");
    }
}

void CloseHandleOrThrow(UniqueHandle handle) {
    // release() gives up ownership before the close, so the destructor cannot close the same
    // handle twice. An empty handle is skipped.
    if (handle && !::CloseHandle(handle.release())) {
        Base::ThrowLastError(L"Failed to close handle");
    }
}

}  // namespace Fenwix::Launcher::Win32
