#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Launcher/Win32/Clock.h"
#include "Launcher/Win32/Handles.h"
#include "Support/Seams.h"
#include "Support/TestEnvironment.h"

namespace Fenwix::Launcher::Tests {

// What a copy of the test program (tests/Tools/TestPackageProgram.cpp) does once started.
struct ProgramBehaviour {
    enum class Window { None, ClosesOnRequest, IgnoresClose };
    // Created by the program, which ends when it is set (or only notes it).
    std::optional<std::wstring> shutdownEvent;
    bool ignoreShutdownEvent = false;
    Window window = Window::None;
    // Refuses to be ended by others until this event is set.
    std::optional<std::wstring> unkillableUntil;
    // Refuses others the reading of its path, as a protected process does.
    bool unreadable = false;
    // Kept open without sharing while it runs.
    std::optional<std::wstring> holdFile;
    std::uint32_t lifetimeMilliseconds = 120000;
};

// Copies of the test program placed as package programs, and every process started from them: the
// copies' processes are ended (the unkillable ones released first) by Stop and at the end of the
// scope, also those the launcher started.
class PackagePrograms {
public:
    PackagePrograms() = default;
    ~PackagePrograms();
    PackagePrograms(const PackagePrograms&) = delete;
    PackagePrograms& operator=(const PackagePrograms&) = delete;

    // Copies the program to path; started without arguments (as the launcher starts it) it behaves as
    // told. Its record file lies outside the program's folder.
    void Install(const std::wstring& path, const ProgramBehaviour& behaviour = {});
    // Takes in a copy that a package installation placed, its options file beside it and its record
    // in "<path>.record", so that its processes are ended like those of the copies installed here.
    void Track(const std::wstring& path);
    // Starts an installed copy in its own folder and waits until it is ready; its process id.
    DWORD Start(const std::wstring& path);
    // Lines the copy's processes recorded so far.
    [[nodiscard]] std::vector<std::string> Record(const std::wstring& path) const;
    [[nodiscard]] bool WaitForRecordLine(const std::wstring& path, const std::string& line,
                                         std::uint32_t timeoutMilliseconds = 20000) const;
    // The process id of the copy's latest start, from its record; 0 when none.
    [[nodiscard]] DWORD RecordedProcessId(const std::wstring& path) const;
    // Sets the release event of every unkillable copy.
    void Release() const;
    // Ends every process running from an installed copy and waits for it.
    void Stop();

    // Keeps a handle to a running process (one the launcher started, say), so its exit code can be read.
    void Watch(DWORD processId);
    // The exit code of a process started or watched here, once it ended; none while it runs.
    [[nodiscard]] std::optional<DWORD> ExitCode(DWORD processId) const;
    [[nodiscard]] static bool IsRunning(DWORD processId);

private:
    struct Copy {
        ProgramBehaviour behaviour;
        std::wstring record;
    };
    TemporaryDirectory records_;
    std::map<std::wstring, Copy> copies_;
    std::map<DWORD, std::unique_ptr<BackgroundProcess>> started_;
    std::map<DWORD, Win32::UniqueHandle> watched_;
};

// Waits until a normal-mode launcher (which never ends by itself) has ended its start-up, the refresh
// timer running, after the given number of earlier launchers' start-ups of the day's log; false when
// it ended first or the time ran out.
[[nodiscard]] bool WaitForNormalModeStartUp(const BackgroundProcess& launcher, std::size_t earlierStartUps = 0,
                                            std::uint32_t timeoutMilliseconds = 90000);

// A package folder below the local application data (the package root of a per-user installation),
// removed with the launcher's state.
[[nodiscard]] std::wstring TestPackageFolder(const std::wstring& name);

// For the scope, every pause of the clock seam is recorded and cut to at most longestPause, and every
// wait is recorded and cut to at most longestWait; onPause runs at each pause.
class RecordedClock {
public:
    explicit RecordedClock(std::uint32_t longestWait = 3000, std::uint32_t longestPause = 0);
    RecordedClock(const RecordedClock&) = delete;
    RecordedClock& operator=(const RecordedClock&) = delete;

    [[nodiscard]] const std::vector<std::uint32_t>& Pauses() const { return pauses_; }
    [[nodiscard]] const std::vector<std::uint32_t>& Waits() const { return waits_; }
    std::function<void(std::size_t pauseNumber)> onPause;

private:
    std::vector<std::uint32_t> pauses_;
    std::vector<std::uint32_t> waits_;
    std::optional<Seams::Clock> clock_;
};

// For the scope, the whole command line of every program the launcher starts without a window (taskkill,
// PowerShell) is recorded, in order, while the programs run as they would.
class RecordedStarts {
public:
    RecordedStarts();
    RecordedStarts(const RecordedStarts&) = delete;
    RecordedStarts& operator=(const RecordedStarts&) = delete;

    [[nodiscard]] const std::vector<std::wstring>& CommandLines() const { return commandLines_; }

private:
    std::vector<std::wstring> commandLines_;
    Seams::StartObserver starts_;
};

}  // namespace Fenwix::Launcher::Tests
