#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Launcher/Win32/Handles.h"

namespace Fenwix::Launcher::Win32 {

// One entry of a process snapshot: every process on the machine, in every session.
struct ProcessEntry {
    DWORD processId = 0;
    // The executable's file name as the system lists it, for example "app.exe".
    std::wstring exeFile;
    // The process that started it; that process may have ended and its id passed to another since.
    DWORD parentProcessId = 0;
};
[[nodiscard]] std::vector<ProcessEntry> ListProcesses();
// An executable's file name without ".exe" (compared ignoring case), the name processes go by.
[[nodiscard]] std::wstring ImageNameOf(std::wstring_view exeFile);
// ImageNameOf(exeFile) equals name ignoring case; cheap for the many entries that differ in length.
[[nodiscard]] bool HasImageName(std::wstring_view exeFile, std::wstring_view name);

// The exit code a process ended by Process::Kill has.
inline constexpr UINT kKilledExitCode = 1;

// One running process, opened when the object is made. A process this one may not open (another
// user's, a protected one) still gives its id and name; reading anything else then raises the error
// of the open.
class Process {
public:
    Process(DWORD processId, std::wstring name);
    // Takes over a handle to a started process.
    explicit Process(UniqueHandle handle);

    [[nodiscard]] DWORD Id() const noexcept { return id_; }
    // The image name: the executable's file name without ".exe". InvalidOperationError for a started
    // process that ended before its name could be read.
    [[nodiscard]] const std::wstring& Name() const;
    // The full path of the main module's file; none when the system has no path for it.
    [[nodiscard]] std::optional<std::wstring> MainModulePath() const;
    // A visible top-level window without owner, or null.
    [[nodiscard]] HWND MainWindow() const;
    // Posts a close request to the main window; false when it has none.
    bool CloseMainWindow() const;
    // InvalidOperationError when the process was never opened.
    [[nodiscard]] bool HasExited() const;
    // Through the clock seam; true when the process ended within the time.
    [[nodiscard]] bool WaitForExit(std::uint32_t milliseconds) const;
    // Ends this process alone (not its children) with kKilledExitCode.
    void Kill() const;

private:
    [[nodiscard]] HANDLE Handle() const;

    DWORD id_ = 0;
    std::wstring name_;
    UniqueHandle handle_;
    DWORD openError_ = ERROR_SUCCESS;
};

// The processes whose image name equals name (without ".exe"), ignoring case: of a fresh snapshot, or
// of one the caller took.
[[nodiscard]] std::vector<Process> GetProcessesByName(const std::wstring& name);
[[nodiscard]] std::vector<Process> GetProcessesByName(const std::wstring& name,
                                                      const std::vector<ProcessEntry>& snapshot);

[[nodiscard]] DWORD CurrentProcessId() noexcept;

// The system folder (System32 on 64-bit Windows) joined with a file name.
[[nodiscard]] std::wstring SystemProgramPath(const std::wstring& fileName);

}  // namespace Fenwix::Launcher::Win32
