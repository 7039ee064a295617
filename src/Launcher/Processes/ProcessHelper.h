#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Launcher/Win32/Processes.h"

// Finds and stops the processes that run a package's programs. A package has no list of its
// processes: the candidates are the processes named like the ".exe" files of its folder, and they
// belong to it when their main module lies in the right place. The launcher's own process, and the
// copy of its program that started it, are never found nor stopped. Everything blocks the caller;
// every pause and wait goes through the clock seam.
namespace Fenwix::Launcher::Processes::ProcessHelper {

// Every ".exe" file below the folder (sub-folders included, links to other folders not entered), in the
// file system's order. A folder that cannot be listed raises IoError or AccessDeniedError.
[[nodiscard]] std::vector<std::wstring> GetCandidateFiles(const std::wstring& directory);

// Kills each process of the name whose main module lies under the folder and logs it, waiting up to
// killWait for each (0: not at all). A process that cannot be read or ended is logged as a warning
// opened by failureText, and the next one follows.
void KillProcessesUnderDirectory(const std::wstring& name, const std::wstring& directory, std::uint32_t killWait,
                                 std::wstring_view failureText);

// The processes named like the folder's candidate files whose main module lies under the folder.
[[nodiscard]] std::vector<Win32::Process> GetCurrentUserProcessesForDirectory(const std::wstring& directory);
// The processes named like the executable whose main module has the executable's file name and lies
// under the package root of the current installation type (any package's folder of that root).
[[nodiscard]] std::vector<Win32::Process> GetCurrentUserProcessesForExecutable(const std::wstring& executablePath);
[[nodiscard]] bool IsProcessRunningForCurrentUser(const std::wstring& executablePath);
// The same against a process snapshot the caller took (a pass over many packages takes one).
[[nodiscard]] std::vector<Win32::Process> GetCurrentUserProcessesForExecutable(
    const std::wstring& executablePath, const std::vector<Win32::ProcessEntry>& snapshot);
[[nodiscard]] bool IsProcessRunningForCurrentUser(const std::wstring& executablePath,
                                                  const std::vector<Win32::ProcessEntry>& snapshot);

// True when every process of the folder ended within the time, shared by all of them.
[[nodiscard]] bool WaitForDirectoryProcessesExit(const std::wstring& directory, std::int32_t timeoutMilliseconds);
// Closes each process's main window (waiting up to 10 s), else kills it (waiting up to 5 s). True when
// all ended; failedProcesses then is empty, else it describes each one that did not.
[[nodiscard]] bool StopProcessesForCurrentUser(const std::wstring& directory,
                                               std::vector<std::wstring>& failedProcesses);

// True when a process of that image name runs anywhere on the machine; any failure answers false.
[[nodiscard]] bool AreProcessesRunning(const std::wstring& imageName);
// Runs the system's taskkill for exactly the processes of the image file name whose main module lies
// under the folder, in every session ("/PID <id>" for each, "/F" first when forced), and waits 5 s
// (forced) or 10 s; true for its exit codes 0 and 128 (no such process). No such process running is
// true without starting taskkill. A process of the name that the system refuses to open may be the
// folder's (another account's, a protected one): then, and logged as such, taskkill ends every process
// of the image name ("/IM"), unless the launcher itself runs under that name. A taskkill still running
// at the time-out is killed and counts as failed. A name that is no plain file name raises
// ArgumentError; a failure to list the processes or to start taskkill raises too.
[[nodiscard]] bool ExecuteTaskkill(const std::wstring& imageFileName, const std::wstring& directory, bool force);
// The across-sessions stop of the folder's processes of one image file name, as administrator with the
// debug privilege enabled (so that other accounts' processes can be opened): a graceful taskkill, then
// up to two forced ones, then the check; true when none of them is left, a process of the name that
// cannot be opened counting as left. Processes of the name running from elsewhere are neither ended
// nor counted.
bool StopImageAcrossSessions(const std::wstring& imageFileName, const std::wstring& directory);
// The across-sessions stop of every candidate file of the folder; true when none of the folder's
// processes is left running. A missing folder is nothing to do.
bool StopAllProcessesAcrossUsers(const std::wstring& directory, const std::wstring& displayName);
// Stops the folder's processes in up to 8 attempts with growing pauses (about 48 minutes in all);
// true when none is left.
bool AggressivelyStopDirectoryProcesses(const std::wstring& directory);

// The pauses after attempts 1 to 7 of the aggressive stop, in seconds.
inline constexpr std::uint32_t kAggressiveStopPauses[] = {5, 20, 60, 120, 300, 600, 1800};

}  // namespace Fenwix::Launcher::Processes::ProcessHelper
