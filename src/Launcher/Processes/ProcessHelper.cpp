#include "Launcher/Processes/ProcessHelper.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/ExceptionExtensions.h"
#include "Launcher/Base/Text.h"
#include "Launcher/Folders/InstallationTypeDetector.h"
#include "Launcher/Folders/PackagePathResolver.h"
#include "Launcher/Folders/PathHelper.h"
#include "Launcher/Logging/Logger.h"
#include "Launcher/System/PrivilegeDetector.h"
#include "Launcher/Win32/ChildProcess.h"
#include "Launcher/Win32/Clock.h"
#include "Launcher/Win32/DirectoryTree.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/Privileges.h"

namespace Fenwix::Launcher::Processes::ProcessHelper {
namespace {

namespace Logger = Logging::Logger;
using Base::ExceptionExtensions::CurrentMessage;
using Base::Text::Quoted;
using Win32::Process;

constexpr std::uint32_t kCloseWindowWait = 10000;
constexpr std::uint32_t kKillWait = 5000;
constexpr std::uint32_t kGracefulTaskkillWait = 10000;
constexpr std::uint32_t kForcedTaskkillWait = 5000;
constexpr std::uint32_t kTaskkillSettlePause = 2000;
constexpr std::uint32_t kForcedRetryPause = 1000;
constexpr int kForcedAttempts = 2;
constexpr DWORD kTaskkillNoSuchProcess = 128;
constexpr wchar_t kDebugPrivilege[] = L"SeDebugPrivilege";

std::wstring Described(std::wstring_view name, DWORD processId) {
    return Quoted(name) + L" (PID: " + std::to_wstring(processId) + L")";
}

// The main module's path; none when the process has none or it cannot be read (logged at DEBUG).
std::optional<std::wstring> ReadMainModule(const Process& process, const std::wstring& name) {
    try {
        return process.MainModulePath();
    } catch (...) {
        Logger::Debug(L"Cannot access MainModule for " + Described(name, process.Id()) + L": " + CurrentMessage());
        return std::nullopt;
    }
}

bool RunsUnderDirectory(const Process& process, const std::wstring& directory) {
    const std::optional<std::wstring> module = process.MainModulePath();
    return module.has_value() && Folders::PathHelper::IsPathUnderDirectory(*module, directory);
}

std::wstring TaskkillArguments(const std::vector<Process>& targets, bool force) {
    std::wstring arguments = force ? L"/F" : L"";
    for (const auto& target : targets) {
        if (!arguments.empty()) {
            arguments += L' ';
        }
        arguments += L"/PID " + std::to_wstring(target.Id());
    }
    return arguments;
}

// The launcher's own process, and the copy of its program that started it (an uninstaller restarting
// itself elevated from a folder it then removes): never stopped, whatever folder they run from.
std::vector<DWORD> SparedProcessIds(const std::vector<Win32::ProcessEntry>& snapshot) {
    const DWORD self = Win32::CurrentProcessId();
    std::vector<DWORD> spared{self};
    const auto own = std::find_if(snapshot.begin(), snapshot.end(),
                                  [self](const Win32::ProcessEntry& entry) { return entry.processId == self; });
    if (own == snapshot.end() || own->parentProcessId == 0) {
        return spared;
    }
    try {
        // The parent's id may have passed to another program since it ended: its file tells.
        const Process parent(own->parentProcessId, L"");
        const std::optional<std::wstring> module = parent.MainModulePath();
        if (module && Folders::PathHelper::ArePathsEqual(*module, Win32::GetExecutablePath())) {
            spared.push_back(parent.Id());
        }
    } catch (...) {
        // A parent that cannot be read is not the launcher's own program.
    }
    return spared;
}

// The processes of the name in every session, the spared ones left out.
std::vector<Process> ProcessesNamed(const std::wstring& name) {
    std::vector<Win32::ProcessEntry> snapshot = Win32::ListProcesses();
    const std::vector<DWORD> spared = SparedProcessIds(snapshot);
    std::erase_if(snapshot, [&](const Win32::ProcessEntry& entry) {
        return std::find(spared.begin(), spared.end(), entry.processId) != spared.end();
    });
    return Win32::GetProcessesByName(name, snapshot);
}

struct FolderProcesses {
    // Those whose main module lies under the folder.
    std::vector<Process> under;
    // Those the system refuses to open or read: another account's or a protected process may be the
    // folder's.
    std::vector<DWORD> unopened;
};

FolderProcesses FindFolderProcesses(const std::wstring& name, const std::wstring& directory) {
    FolderProcesses found;
    for (auto& process : ProcessesNamed(name)) {
        try {
            if (RunsUnderDirectory(process, directory)) {
                found.under.push_back(std::move(process));
            }
        } catch (const Base::WindowsError& error) {
            if (error.ErrorCode() == ERROR_ACCESS_DENIED) {
                found.unopened.push_back(process.Id());
            }
        } catch (...) {
            // Ended in between: nothing to stop.
        }
    }
    return found;
}

// Whether a process of the name runs under the folder; as administrator one that cannot be opened
// counts as possibly the folder's.
bool AnyProcessUnderDirectory(const std::wstring& name, const std::wstring& directory, bool countUnopened) {
    const FolderProcesses found = FindFolderProcesses(name, directory);
    return !found.under.empty() || (countUnopened && !found.unopened.empty());
}

// The re-check of the across-sessions steps, which answers false on any failure.
bool StillRunningUnderDirectory(const std::wstring& name, const std::wstring& directory) {
    try {
        return AnyProcessUnderDirectory(name, directory, true);
    } catch (...) {
        return false;
    }
}

// As administrator, other accounts' processes open only with the debug privilege.
void EnableDebugPrivilege(std::optional<Win32::EnabledPrivilege>& privilege) {
    if (!System::PrivilegeDetector::IsRunningAsAdministrator()) {
        return;
    }
    try {
        privilege.emplace(kDebugPrivilege);
    } catch (...) {
        Logger::Warning(L"Cannot enable the debug privilege, so other accounts' processes may not be opened: " +
                        CurrentMessage());
    }
}

// taskkill's "/IM" ends every process of the name, the launcher's own too when it has that name.
bool MayEndByImageName(const std::wstring& imageFileName) {
    const std::wstring own = Win32::GetFileName(Win32::GetExecutablePath());
    if (!Base::Text::EqualsIgnoreCase(imageFileName, own)) {
        return true;
    }
    Logger::Warning(L"Cannot end the processes of " + Quoted(imageFileName) +
                    L" that cannot be opened by their image name: the launcher itself runs under that name");
    return false;
}

// The arguments that end the folder's processes of the image: by id, or by the image name when one of
// that name cannot be opened; none when nothing is to be ended.
std::optional<std::wstring> TaskkillTargets(const std::wstring& imageFileName, const FolderProcesses& found,
                                            bool force) {
    if (!found.unopened.empty() && MayEndByImageName(imageFileName)) {
        for (const DWORD processId : found.unopened) {
            Logger::Warning(L"Cannot open " + Described(Win32::GetFileNameWithoutExtension(imageFileName), processId) +
                            L" to tell where it runs from; ending every " + Quoted(imageFileName) +
                            L" by its image name");
        }
        return std::wstring(force ? L"/F " : L"") + L"/IM \"" + imageFileName + L"\"";
    }
    if (found.under.empty()) {
        return std::nullopt;
    }
    return TaskkillArguments(found.under, force);
}

void StopOneProcess(const Process& process, std::vector<std::wstring>& failedProcesses) {
    std::wstring name = L"unknown";
    std::int64_t processId = -1;
    const auto describe = [&] { return name + L" (PID: " + std::to_wstring(processId) + L")"; };
    try {
        name = process.Name();
        processId = process.Id();
        Logger::Info(L"Stopping '" + name + L"' (PID: " + std::to_wstring(processId) + L")");
        if (process.MainWindow() != nullptr) {
            process.CloseMainWindow();
            if (process.WaitForExit(kCloseWindowWait)) {
                return;
            }
        }
        if (!process.HasExited()) {
            process.Kill();
            (void)process.WaitForExit(kKillWait);
        }
        if (process.HasExited()) {
            return;
        }
        Logger::Warning(L"Process '" + name + L"' (PID: " + std::to_wstring(processId) + L") did not exit after kill");
        failedProcesses.push_back(describe());
    } catch (...) {
        const std::wstring message = CurrentMessage();
        Logger::Warning(L"Failed to stop process '" + name + L"' (PID: " + std::to_wstring(processId) + L"): " +
                        message);
        failedProcesses.push_back(describe() + L": " + message);
    }
}

bool TryGracefulTaskkill(const std::wstring& imageFileName, const std::wstring& name, const std::wstring& directory) {
    try {
        if (ExecuteTaskkill(imageFileName, directory, false)) {
            Logger::Info(L"Graceful taskkill succeeded for " + Quoted(imageFileName));
            Win32::Sleep(kTaskkillSettlePause);
            return !StillRunningUnderDirectory(name, directory);
        }
    } catch (...) {
        Logger::Warning(L"Graceful taskkill failed for " + Quoted(imageFileName) + L": " + CurrentMessage());
    }
    return false;
}

void ForceTaskkill(const std::wstring& imageFileName, const std::wstring& name, const std::wstring& directory) {
    for (int attempt = 1; attempt <= kForcedAttempts; ++attempt) {
        try {
            Logger::Info(L"Force killing " + Quoted(imageFileName) + L" (attempt " + std::to_wstring(attempt) + L"/" +
                         std::to_wstring(kForcedAttempts) + L")");
            if (ExecuteTaskkill(imageFileName, directory, true)) {
                Win32::Sleep(kTaskkillSettlePause);
                if (!StillRunningUnderDirectory(name, directory)) {
                    Logger::Info(L"Force kill succeeded for " + Quoted(imageFileName));
                    return;
                }
            }
            if (attempt == 1) {
                Win32::Sleep(kForcedRetryPause);
            }
        } catch (...) {
            Logger::Warning(L"Force kill attempt " + std::to_wstring(attempt) + L" failed for " +
                            Quoted(imageFileName) + L": " + CurrentMessage());
        }
    }
}

// One attempt of the aggressive stop over every candidate file; true when none runs from the folder
// afterwards.
bool StopDirectoryProcessesOnce(const std::wstring& directory, bool asAdministrator) {
    bool anyRunning = false;
    for (const auto& file : GetCandidateFiles(directory)) {
        const std::wstring name = Win32::GetFileNameWithoutExtension(file);
        if (asAdministrator) {
            try {
                Logger::Info(L"Attempting aggressive process termination for " + Quoted(name) +
                             L" across all user sessions");
                StopImageAcrossSessions(Win32::GetFileName(file), directory);
            } catch (...) {
                Logger::Warning(L"Failed to kill " + Quoted(name) + L": " + CurrentMessage());
            }
        } else {
            KillProcessesUnderDirectory(name, directory, kKillWait, L"Could not kill process");
        }
        anyRunning = AnyProcessUnderDirectory(name, directory, asAdministrator) || anyRunning;
    }
    return !anyRunning;
}

}  // namespace

std::vector<std::wstring> GetCandidateFiles(const std::wstring& directory) {
    if (directory.empty()) {
        // Not the current drive's root, which an empty folder would otherwise stand for.
        throw Base::IoError(L"The path is empty.");
    }
    std::vector<std::wstring> files;
    for (auto& entry : Win32::ListDirectoryTree(directory)) {
        if (!entry.isDirectory && Base::Text::EndsWithIgnoreCase(entry.path, L".exe")) {
            files.push_back(std::move(entry.path));
        }
    }
    return files;
}

void KillProcessesUnderDirectory(const std::wstring& name, const std::wstring& directory, std::uint32_t killWait,
                                 std::wstring_view failureText) {
    for (const auto& process : ProcessesNamed(name)) {
        try {
            if (!RunsUnderDirectory(process, directory)) {
                continue;
            }
            process.Kill();
            if (killWait > 0) {
                (void)process.WaitForExit(killWait);
            }
            Logger::Info(L"Killed process " + Described(name, process.Id()));
        } catch (...) {
            Logger::Warning(std::wstring(failureText) + L" " + Quoted(name) + L": " + CurrentMessage());
        }
    }
}

std::vector<Process> GetCurrentUserProcessesForDirectory(const std::wstring& directory) {
    std::vector<Process> found;
    for (const auto& file : GetCandidateFiles(directory)) {
        const std::wstring name = Win32::GetFileNameWithoutExtension(file);
        for (auto& process : ProcessesNamed(name)) {
            const std::optional<std::wstring> module = ReadMainModule(process, name);
            if (!module) {
                continue;
            }
            if (Folders::PathHelper::IsPathUnderDirectory(*module, directory)) {
                found.push_back(std::move(process));
                continue;
            }
            Logger::Info(L"Process " + Described(name, process.Id()) + L" is running from " + Quoted(*module) +
                         L", expected under " + Quoted(directory));
        }
    }
    return found;
}

std::vector<Process> GetCurrentUserProcessesForExecutable(const std::wstring& executablePath) {
    return GetCurrentUserProcessesForExecutable(executablePath, Win32::ListProcesses());
}

std::vector<Process> GetCurrentUserProcessesForExecutable(const std::wstring& executablePath,
                                                          const std::vector<Win32::ProcessEntry>& snapshot) {
    const std::wstring name = Win32::GetFileNameWithoutExtension(executablePath);
    const std::wstring fileName = Win32::GetFileName(executablePath);
    const std::wstring root =
        Folders::PackagePathResolver::GetPackageRoot(Folders::InstallationTypeDetector::GetCurrentInstallationType());
    std::vector<Process> found;
    for (auto& process : Win32::GetProcessesByName(name, snapshot)) {
        const std::optional<std::wstring> module = ReadMainModule(process, name);
        if (!module) {
            continue;
        }
        if (Folders::PathHelper::IsPathUnderDirectory(*module, root) &&
            Base::Text::EqualsIgnoreCase(Win32::GetFileName(*module), fileName)) {
            found.push_back(std::move(process));
            continue;
        }
        Logger::Info(L"Process " + Described(name, process.Id()) + L" at " + Quoted(*module) +
                     L" does not match expected path under " + Quoted(root));
    }
    return found;
}

bool IsProcessRunningForCurrentUser(const std::wstring& executablePath) {
    return !GetCurrentUserProcessesForExecutable(executablePath).empty();
}

bool IsProcessRunningForCurrentUser(const std::wstring& executablePath,
                                    const std::vector<Win32::ProcessEntry>& snapshot) {
    return !GetCurrentUserProcessesForExecutable(executablePath, snapshot).empty();
}

bool WaitForDirectoryProcessesExit(const std::wstring& directory, std::int32_t timeoutMilliseconds) {
    const std::vector<Process> processes = GetCurrentUserProcessesForDirectory(directory);
    if (processes.empty()) {
        return true;
    }
    const std::uint64_t start = Win32::MonotonicMilliseconds();
    for (const auto& process : processes) {
        const auto elapsed = static_cast<std::int64_t>(Win32::MonotonicMilliseconds() - start);
        const std::int64_t remaining = timeoutMilliseconds - elapsed;
        if (remaining <= 0) {
            return false;
        }
        try {
            if (!process.HasExited() && !process.WaitForExit(static_cast<std::uint32_t>(remaining))) {
                return false;
            }
        } catch (const Base::InvalidOperationError&) {
            // Its state cannot be read: it counts as ended.
        }
    }
    return true;
}

bool StopProcessesForCurrentUser(const std::wstring& directory, std::vector<std::wstring>& failedProcesses) {
    failedProcesses.clear();
    for (const auto& process : GetCurrentUserProcessesForDirectory(directory)) {
        StopOneProcess(process, failedProcesses);
    }
    return failedProcesses.empty();
}

bool AreProcessesRunning(const std::wstring& imageName) {
    try {
        for (const auto& entry : Win32::ListProcesses()) {
            if (Win32::HasImageName(entry.exeFile, imageName)) {
                return true;
            }
        }
    } catch (...) {
    }
    return false;
}

bool ExecuteTaskkill(const std::wstring& imageFileName, const std::wstring& directory, bool force) {
    // Callers pass the file name of a candidate file; anything else is a mistake, not a name to match.
    if (const auto problem = Folders::PathHelper::FindNameProblem(imageFileName)) {
        throw Base::ArgumentError(L"Not an image file name for taskkill: '" + imageFileName + L"' (" + *problem + L")");
    }
    // Held open until taskkill has ended, so that no id can pass to another process in between.
    const FolderProcesses found = FindFolderProcesses(Win32::GetFileNameWithoutExtension(imageFileName), directory);
    const std::optional<std::wstring> arguments = TaskkillTargets(imageFileName, found, force);
    if (!arguments) {
        return true;
    }
    const std::optional<DWORD> exitCode = Win32::RunHiddenWithTimeout(
        Win32::SystemProgramPath(L"taskkill.exe"), *arguments, force ? kForcedTaskkillWait : kGracefulTaskkillWait);
    return exitCode.has_value() && (*exitCode == 0 || *exitCode == kTaskkillNoSuchProcess);
}

bool StopImageAcrossSessions(const std::wstring& imageFileName, const std::wstring& directory) {
    std::optional<Win32::EnabledPrivilege> debugPrivilege;
    EnableDebugPrivilege(debugPrivilege);
    const std::wstring name = Win32::GetFileNameWithoutExtension(imageFileName);
    if (TryGracefulTaskkill(imageFileName, name, directory)) {
        return true;
    }
    ForceTaskkill(imageFileName, name, directory);
    if (StillRunningUnderDirectory(name, directory)) {
        Logger::Error(L"Failed to kill " + Quoted(imageFileName) + L" after multiple attempts");
        return false;
    }
    return true;
}

bool StopAllProcessesAcrossUsers(const std::wstring& directory, const std::wstring& displayName) {
    if (!Win32::DirectoryExists(directory)) {
        return true;
    }
    Logger::Info(L"Attempting aggressive process termination for " + Quoted(displayName) +
                 L" across all user sessions");
    bool allStopped = true;
    for (const auto& file : GetCandidateFiles(directory)) {
        allStopped = StopImageAcrossSessions(Win32::GetFileName(file), directory) && allStopped;
    }
    return allStopped;
}

bool AggressivelyStopDirectoryProcesses(const std::wstring& directory) {
    if (!Win32::DirectoryExists(directory)) {
        return true;
    }
    Logger::Info(L"Stopping all processes running from directory " + Quoted(directory));
    const bool asAdministrator = System::PrivilegeDetector::IsRunningAsAdministrator();
    constexpr int attempts = static_cast<int>(std::size(kAggressiveStopPauses)) + 1;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        if (StopDirectoryProcessesOnce(directory, asAdministrator)) {
            Logger::Info(L"Successfully stopped all processes from " + Quoted(directory));
            return true;
        }
        if (attempt < attempts) {
            const std::uint32_t pause = kAggressiveStopPauses[attempt - 1];
            Logger::Warning(L"Some processes still running from " + Quoted(directory) + L". Retrying in " +
                            std::to_wstring(pause) + L" seconds (attempt " + std::to_wstring(attempt) + L"/" +
                            std::to_wstring(attempts) + L")...");
            Win32::Sleep(pause * 1000);
        }
    }
    Logger::Error(L"Failed to stop all processes from " + Quoted(directory) + L" after " + std::to_wstring(attempts) +
                  L" attempts");
    return false;
}

}  // namespace Fenwix::Launcher::Processes::ProcessHelper
