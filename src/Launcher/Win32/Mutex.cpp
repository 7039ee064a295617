#include "Launcher/Win32/Mutex.h"

#include <cstdint>
#include <utility>

#include "Launcher/Base/Win32ContextException.h"

namespace Fenwix::Launcher::Win32 {

UniqueHandle OpenOrCreateMutex(const std::wstring& name) {
    UniqueHandle mutex(::CreateMutexW(nullptr, FALSE, name.c_str()));
    if (!mutex) {
        Base::ThrowLastError(L"Failed to open mutex '" + name + L"'");
    }
    return mutex;
}

CreatedMutex CreateOwnedMutex(const std::wstring& name) {
    UniqueHandle mutex(::CreateMutexW(nullptr, TRUE, name.c_str()));
    const DWORD error = ::GetLastError();
    if (!mutex) {
        Base::ThrowWin32Error(static_cast<std::int32_t>(error), L"Failed to create mutex '" + name + L"'");
    }
    return CreatedMutex{std::move(mutex), error == ERROR_ALREADY_EXISTS};
}

MutexWaitResult WaitForMutex(HANDLE mutex) {
    // No time limit, so no deadline for the clock to keep: a plain wait.
    switch (::WaitForSingleObject(mutex, INFINITE)) {
        case WAIT_OBJECT_0:
            return MutexWaitResult::Acquired;
        case WAIT_ABANDONED:
            // Ownership is gained here too, so the caller must still release it, and what the
            // mutex guards may be half changed.
            return MutexWaitResult::Abandoned;
        case WAIT_FAILED:
            Base::ThrowLastError(L"Failed to wait for mutex");
        default:
            Base::ThrowWin32Error(ERROR_INVALID_HANDLE, L"Failed to wait for mutex");
    }
}

void ReleaseMutex(HANDLE mutex) {
    if (!::ReleaseMutex(mutex)) {
        Base::ThrowLastError(L"Failed to release mutex");
    }
}

}  // namespace Fenwix::Launcher::Win32
