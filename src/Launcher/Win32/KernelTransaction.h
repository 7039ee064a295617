#pragma once

#include <windows.h>

#include <string>

#include "Launcher/Base/Seam.h"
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

// Where tests stand in for the calls above, for showing what the platform here cannot (a working
// transacted registry, a failing commit).
FENWIX_SEAM(CreateSeam, DWORD(UniqueHandle& transaction));
FENWIX_SEAM(CommitSeam, DWORD(HANDLE transaction));
FENWIX_SEAM(RollbackSeam, DWORD(HANDLE transaction));
FENWIX_SEAM(CreateKeySeam, LSTATUS(HKEY root, const std::wstring& path, HANDLE transaction, UniqueRegistryKey& key));

}  // namespace Fenwix::Launcher::Win32::KernelTransaction
