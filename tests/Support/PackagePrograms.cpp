#include "Support/PackagePrograms.h"

#include <algorithm>
#include <sstream>

#include "Launcher/Base/Text.h"
#include "Launcher/Win32/ChildProcess.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/Handles.h"
#include "Launcher/Win32/Processes.h"

namespace Fenwix::Launcher::Tests {
namespace {

// Milliseconds that Stop waits for each process to end.
constexpr DWORD kStopWait = 10000;

std::wstring ArgumentLines(const ProgramBehaviour& behaviour, const std::wstring& record) {
    std::wstring lines =
        L"--record\n" + record + L"\n--lifetime\n" + std::to_wstring(behaviour.lifetimeMilliseconds) + L"\n";
    if (behaviour.shutdownEvent) {
        lines += L"--event\n" + *behaviour.shutdownEvent + L"\n";
    }
    if (behaviour.ignoreShutdownEvent) {
        lines += L"--ignore-event\n";
    }
    if (behaviour.window != ProgramBehaviour::Window::None) {
        lines += std::wstring(L"--window\n") +
                 (behaviour.window == ProgramBehaviour::Window::ClosesOnRequest ? L"close" : L"ignore") + L"\n";
    }
    if (behaviour.unkillableUntil) {
        lines += L"--unkillable\n" + *behaviour.unkillableUntil + L"\n";
    }
    if (behaviour.unreadable) {
        lines += L"--unreadable\n";
    }
    if (behaviour.holdFile) {
        lines += L"--hold\n" + *behaviour.holdFile + L"\n";
    }
    return lines;
}

// Stop asks this about every listed process, and some may have ended or refuse to be opened. An
// error therefore means no match instead of breaking off the clean-up.
bool ImageIs(DWORD processId, const std::wstring& path) {
    const Win32::Process process(processId, L"");
    try {
        const auto module = process.MainModulePath();
        return module.has_value() && Base::Text::EqualsIgnoreCase(*module, path);
    } catch (...) {
        return false;
    }
}

}  // namespace

// The body runs before the members are destroyed, so Stop can still use the copies and handles.
PackagePrograms::~PackagePrograms() { Stop(); }

// An existing program at the path is overwritten. The copy is entered in the map last, so one that
// failed to copy is not tracked.
void PackagePrograms::Install(const std::wstring& path, const ProgramBehaviour& behaviour) {
    Win32::CreateDirectories(Win32::GetDirectoryName(path));
    const std::wstring source = Win32::JoinPath(TestBinaryDirectory(), L"TestPackageProgram.exe");
    ASSERT_TRUE(::CopyFileW(source.c_str(), path.c_str(), FALSE)) << Narrow(path);
    // Numbered by the paths known so far: the first gets 0.record, the second 1.record.
    const std::wstring record = records_.File(std::to_wstring(copies_.size()) + L".record");
    Win32::WriteFile(path + L".args", Base::Text::ToUtf8(ArgumentLines(behaviour, record)));
    copies_[path] = {behaviour, record};
}

// For a program that is put at the path by other means: Stop will end it too, and its record is
// expected beside it.
void PackagePrograms::Track(const std::wstring& path) { copies_[path] = {ProgramBehaviour{}, path + L".record"}; }

// Returns 0 when the process could not be started.
DWORD PackagePrograms::Start(const std::wstring& path) {
    auto process = std::make_unique<BackgroundProcess>(path, std::vector<std::wstring>{});
    if (!process->Started()) {
        return 0;
    }
    const DWORD processId = process->Id();
    // Kept before the wait below, so Stop can still kill a program that never becomes ready.
    started_[processId] = std::move(process);
    EXPECT_TRUE(WaitForRecordLine(path, "ready")) << Narrow(path);
    return processId;
}

// An unknown path and a record not yet written both give an empty list, which lets callers poll.
std::vector<std::string> PackagePrograms::Record(const std::wstring& path) const {
    const auto copy = copies_.find(path);
    if (copy == copies_.end() || !Win32::FileExists(copy->second.record)) {
        return {};
    }
    return SplitLines(Win32::ReadFile(copy->second.record));
}

// Compares whole lines, and checks at least once even with a timeout of 0.
bool PackagePrograms::WaitForRecordLine(const std::wstring& path, const std::string& line,
                                        std::uint32_t timeoutMilliseconds) const {
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMilliseconds;
    do {
        const auto lines = Record(path);
        if (std::find(lines.begin(), lines.end(), line) != lines.end()) {
            return true;
        }
        ::Sleep(50);
    } while (::GetTickCount64() < deadline);
    return false;
}

// The last "pid=" line wins, so after several starts in one record the newest id is returned; 0
// means there is none.
DWORD PackagePrograms::RecordedProcessId(const std::wstring& path) const {
    DWORD processId = 0;
    for (const auto& line : Record(path)) {
        if (line.rfind("pid=", 0) == 0) {
            processId = static_cast<DWORD>(std::stoul(line.substr(4)));
        }
    }
    return processId;
}

void PackagePrograms::Release() const {
    for (const auto& [path, copy] : copies_) {
        if (!copy.behaviour.unkillableUntil) {
            continue;
        }
        const Win32::UniqueHandle event(
            ::OpenEventW(EVENT_MODIFY_STATE, FALSE, copy.behaviour.unkillableUntil->c_str()));
        if (event) {
            ::SetEvent(event.get());
        }
    }
}

void PackagePrograms::Stop() {
    Release();
    for (const auto& entry : Win32::ListProcesses()) {
        for (const auto& [path, copy] : copies_) {
            if (!ImageIs(entry.processId, path)) {
                continue;
            }
            const Win32::UniqueHandle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.processId));
            const Win32::UniqueHandle watched(
                process ? Win32::UniqueHandle()
                        : Win32::UniqueHandle(::OpenProcess(SYNCHRONIZE, FALSE, entry.processId)));
            const HANDLE handle = process ? process.get() : watched.get();
            if (process) {
                ::TerminateProcess(process.get(), 1);
            }
            EXPECT_EQ(::WaitForSingleObject(handle, kStopWait), WAIT_OBJECT_0)
                << "process " << entry.processId << " of " << Narrow(path) << " is still running";
        }
    }
    // Those started here whose path cannot be read, through the handle of their start.
    for (const auto& [processId, process] : started_) {
        process->Kill();
    }
}

// Call this while the process still runs: the open handle keeps its exit code readable afterwards
// and its id from being reused.
void PackagePrograms::Watch(DWORD processId) {
    Win32::UniqueHandle process(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (process) {
        watched_[processId] = std::move(process);
    }
}

// Gives nullopt for a process that still runs or is not known here.
std::optional<DWORD> PackagePrograms::ExitCode(DWORD processId) const {
    if (const auto started = started_.find(processId); started != started_.end()) {
        return started->second->WaitForExit(0);
    }
    const auto found = watched_.find(processId);
    // The wait comes first because GetExitCodeProcess also succeeds for a running process, with
    // STILL_ACTIVE as the code.
    if (found == watched_.end() || ::WaitForSingleObject(found->second.get(), 0) != WAIT_OBJECT_0) {
        return std::nullopt;
    }
    DWORD exitCode = 0;
    ::GetExitCodeProcess(found->second.get(), &exitCode);
    return exitCode;
}

bool PackagePrograms::IsRunning(DWORD processId) {
    const Win32::UniqueHandle process(::OpenProcess(SYNCHRONIZE, FALSE, processId));
    // Opening alone proves nothing, since a finished process can be opened while someone holds a
    // handle to it; only a wait that times out shows it running.
    return process && ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

// The day's log may hold lines of earlier launchers, so the count must exceed earlierStartUps:
// with 1 given, a second line is needed.
bool WaitForNormalModeStartUp(const BackgroundProcess& launcher, std::size_t earlierStartUps,
                              std::uint32_t timeoutMilliseconds) {
    const std::string line = "[INFO] Starting refresh timer with interval of ";
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMilliseconds;
    while (::GetTickCount64() < deadline) {
        const std::string log = ReadTodaysLog();
        std::size_t startUps = 0;
        for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
            ++startUps;
        }
        if (startUps > earlierStartUps) {
            return true;
        }
        // Serves as the pause between two looks at the log and gives up early once the launcher
        // has exited.
        if (!launcher.Started() || launcher.WaitForExit(100).has_value()) {
            return false;
        }
    }
    return false;
}

std::wstring TestPackageFolder(const std::wstring& name) {
    return Win32::JoinPath(Win32::GetKnownFolderPath(FOLDERID_LocalAppData), L"Fenwix\\Test Packages\\" + name);
}

RecordedClock::RecordedClock(std::uint32_t longestWait, std::uint32_t longestPause) {
    Seams::ClockHooks hooks;
    hooks.sleep = [this, longestPause](std::uint32_t milliseconds) {
        pauses_.push_back(milliseconds);
        if (onPause) {
            onPause(pauses_.size());
        }
        ::Sleep(std::min(milliseconds, longestPause));
    };
    hooks.waitForObject = [this, longestWait](HANDLE object, std::uint32_t milliseconds) {
        waits_.push_back(milliseconds);
        return ::WaitForSingleObject(object, std::min(milliseconds, longestWait)) == WAIT_OBJECT_0;
    };
    clock_.emplace(std::move(hooks));
}

RecordedStarts::RecordedStarts()
    : starts_([this](const std::wstring&, const std::wstring& commandLine) { commandLines_.push_back(commandLine); }) {}

}  // namespace Fenwix::Launcher::Tests
