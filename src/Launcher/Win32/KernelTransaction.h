#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "Launcher/Win32/Handles.h"

namespace Fenwix::Launcher::Win32::KernelTransaction {

// The Kernel Transaction Manager's calls and the transacted registry key call. Each answers the
// Windows error code, 0 on success: the thread's last-error value for the three transaction calls
// (cleared before the call), the returned status for the key call.

// A transaction without time-out, description or unit-of-work identifier.
[[nodiscard]] DWORD Create(UniqueHandle& transaction);
[[nodiscard]] DWORD Commit(HANDLE transaction);
[[nodiscard]] DWORD Rollback(HANDLE transaction);
// Creates the key with its missing parents, or opens it, inside the transaction: non-volatile,
// KEY_ALL_ACCESS, the process's own registry view.
[[nodiscard]] LSTATUS CreateKey(HKEY root, const std::wstring& path, HANDLE transaction, UniqueRegistryKey& key);

namespace Testing {

// Stand-ins for the platform calls, for showing what the platform here cannot (a working
// transacted registry, a failing commit); each one left empty keeps the real call.
struct Hooks {
    std::function<DWORD(UniqueHandle&)> create;
    std::function<DWORD(HANDLE)> commit;
    std::function<DWORD(HANDLE)> rollback;
    std::function<LSTATUS(HKEY, const std::wstring&, HANDLE, UniqueRegistryKey&)> createKey;
};
// Not thread-safe: set before the calls and reset (with empty hooks) after them.
void SetHooks(Hooks hooks);

}  // namespace Testing

}  // namespace Fenwix::Launcher::Win32::KernelTransaction
