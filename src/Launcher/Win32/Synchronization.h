#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "Launcher/Win32/Handles.h"

namespace Fenwix::Launcher::Win32 {

struct NamedEvent {
    UniqueHandle handle;
    // The name already belonged to an event, which was opened instead of created.
    bool existed = false;
};

// Creates a named manual-reset event, not signalled, with default security and only the rights to
// wait on it and to set and reset it; opens it when it exists. A name held by another kind of object
// or a denied open raise Win32ContextException.
[[nodiscard]] NamedEvent CreateOrOpenManualResetEvent(const std::wstring& name);
// Opens an existing named event with the right to set it, never creating one; none when no event of
// that name exists (also when the name is invalid or belongs to another kind of object). Any other
// failure (a denied open, say) raises Win32ContextException.
[[nodiscard]] std::optional<UniqueHandle> OpenEventForSetting(const std::wstring& name);
void SetEventOrThrow(HANDLE event);
void ResetEventOrThrow(HANDLE event);
// Opens the lock file, creating it when missing, with no sharing at all, so that one holder at a time
// has it; Windows closes it when the holder ends, however it ends. An empty handle while another holder
// has it open; any other failure raises Win32ContextException. A link at the path is opened as the
// link, never followed.
[[nodiscard]] UniqueHandle TryLockFile(const std::wstring& path);
// Calls callback on the thread pool every period, the first time one period from now, until the owner
// goes. A failed creation raises Win32ContextException.
[[nodiscard]] UniqueThreadpoolTimer StartPeriodicTimer(PTP_TIMER_CALLBACK callback, DWORD periodMilliseconds);
// Closes the handle and raises Win32ContextException when the system refuses.
void CloseHandleOrThrow(UniqueHandle handle);

}  // namespace Fenwix::Launcher::Win32
