#pragma once

#include <windows.h>

#include <string>

#include "Launcher/Win32/Handles.h"

namespace Fenwix::Launcher::Win32 {

// Opens the named mutex, creating it when missing, without taking ownership. A failure (an object of
// another kind holding the name, for example) raises Win32ContextException.
[[nodiscard]] UniqueHandle OpenOrCreateMutex(const std::wstring& name);

struct CreatedMutex {
    UniqueHandle handle;
    // The name already belonged to a mutex, which was opened instead, not owned.
    bool existed = false;
};
// Creates the named mutex owned by the calling thread, or opens it without ownership when it exists.
// A failure raises Win32ContextException.
[[nodiscard]] CreatedMutex CreateOwnedMutex(const std::wstring& name);

enum class MutexWaitResult {
    Acquired,
    // The previous owner ended without releasing it; the calling thread owns it now.
    Abandoned,
};
// Waits for ownership without a time limit; a failed wait raises Win32ContextException.
[[nodiscard]] MutexWaitResult WaitForMutex(HANDLE mutex);
// A mutex the calling thread does not own raises Win32ContextException.
void ReleaseMutex(HANDLE mutex);

}  // namespace Fenwix::Launcher::Win32
