#pragma once

#include <windows.h>

#include <restartmanager.h>

#include <optional>
#include <string>
#include <vector>

#include "Launcher/Win32/RestartManager.h"

namespace Fenwix::Launcher::Processes::FileLockDetector {

// The Restart Manager's own records, as its header declares them.
using RmUniqueProcess = RM_UNIQUE_PROCESS;
using RmProcessInfo = RM_PROCESS_INFO;
static_assert(sizeof(RmProcessInfo) == 668, "one Restart Manager entry is 668 bytes");

// The Restart Manager calls of this report under their own names: the one-to-one wrappers of
// Win32::RestartManager itself, not a second copy of them.
inline constexpr DWORD (*RmStartSession)(DWORD*, DWORD, WCHAR*) = &Win32::RestartManager::StartSession;
inline constexpr auto RmRegisterResources = &Win32::RestartManager::RegisterResources;
inline constexpr auto RmGetList = &Win32::RestartManager::GetList;
inline constexpr auto RmEndSession = &Win32::RestartManager::EndSession;

// At most this many files are registered per query: the programs first, then the libraries.
inline constexpr std::size_t kMaxFilesToQuery = 128;

// Names the processes that hold the programs and libraries below a folder, as
// "'Tool' (PID: 4120), 'Explorer' (PID: 912)"; none when none is found or anything fails (logged).
// Changes nothing and never throws.
[[nodiscard]] std::optional<std::wstring> GetLockingProcesses(const std::wstring& folder);
// Full paths of the folder's programs ("*.exe") and then its libraries ("*.dll") in all sub-folders,
// hidden and system files included, the first kMaxFilesToQuery of them.
[[nodiscard]] std::vector<std::wstring> GetFilesToQuery(const std::wstring& folder);
// Asks one Restart Manager session, always ended before the return, which processes hold the files.
[[nodiscard]] std::optional<std::wstring> QueryRestartManager(const std::vector<std::wstring>& files);

}  // namespace Fenwix::Launcher::Processes::FileLockDetector
