#include "Launcher/Logging/Logger.h"

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "Launcher/Base/ExceptionExtensions.h"
#include "Launcher/Base/Text.h"
#include "Launcher/Configuration/LauncherPaths.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"

namespace Fenwix::Launcher::Logging::Logger {
namespace {

namespace Paths = Configuration::LauncherPaths;

struct LoggerState {
    std::wstring logDirectory;
    std::optional<std::wstring> fixedLogFileName;
};

// Kept apart from LoggerState so that handing in a choice does not itself settle the folder.
DirectoryChoice& HandedInChoice() {
    static DirectoryChoice choice;
    return choice;
}

LoggerState& State() {
    // The handed-in choice runs inside this initialization, so it must not log: a line written
    // from it would enter State again before the static is ready.
    static LoggerState state{GetDefaultLogDirectory(), std::nullopt};
    return state;
}

std::wstring FormatClock(const SYSTEMTIME& time) {
    return Win32::TwoDigits(time.wHour) + L":" + Win32::TwoDigits(time.wMinute) + L"." + Win32::TwoDigits(time.wSecond);
}

std::wstring DailyFileName() { return L"launcher-" + Win32::FormatDate(Win32::GetLocalNow().time) + L".log"; }

std::wstring UninstallFileName() {
    // The clock is read once, so the date and the time in the name belong to the same moment.
    const SYSTEMTIME now = Win32::GetLocalNow().time;
    return L"uninstall-launcher-" + Win32::FormatDate(now) + L"-" + Win32::TwoDigits(now.wHour) + L"-" +
           Win32::TwoDigits(now.wMinute) + L".log";
}

// Midnight of the local date as a comparable day number.
std::uint32_t DayNumber(const SYSTEMTIME& time) {
    SYSTEMTIME midnight{};
    midnight.wYear = time.wYear;
    midnight.wMonth = time.wMonth;
    midnight.wDay = time.wDay;
    FILETIME fileTime{};
    ::SystemTimeToFileTime(&midnight, &fileTime);
    // A FILETIME counts 100-nanosecond ticks; 24 * 3600 * 10,000,000 of them make the day used as
    // divisor below.
    const std::uint64_t ticks = (static_cast<std::uint64_t>(fileTime.dwHighDateTime) << 32) | fileTime.dwLowDateTime;
    return static_cast<std::uint32_t>(ticks / 864000000000ULL);
}

// Control characters other than TAB become visible escapes, so that no message, whatever text from
// outside it carries, can end its line early or forge another.
void AppendEscaped(std::wstring& line, std::wstring_view message) {
    static constexpr wchar_t kHexDigits[] = L"0123456789abcdef";
    for (const wchar_t character : message) {
        const bool control = character < 0x20 || (character >= 0x7F && character <= 0x9F);
        if (!control || character == L'\t') {
            line += character;
        } else if (character == L'\r') {
            line += L"\\r";
        } else if (character == L'\n') {
            line += L"\\n";
        } else {
            line += L"\\u00";
            line += kHexDigits[(character >> 4) & 0xF];
            line += kHexDigits[character & 0xF];
        }
    }
}

// Lines of this process never interleave or collide; other processes may still take the file for
// the moment of one append.
std::mutex& AppendLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

std::wstring FormatLine(const Win32::LocalTime& time, std::wstring_view level, std::wstring_view message) {
    std::wstring line = L"[" + Win32::FormatDate(time.time) + L" " + FormatClock(time.time) +
                        Win32::FormatOffset(time.offsetMinutes) + L"] [";
    line.append(level);
    line += L"] ";
    AppendEscaped(line, message);
    return line;
}

void WriteLog(std::wstring_view level, std::wstring_view message) {
    try {
        // CR LF is added after the message was escaped, so the message cannot bring a line break
        // of its own.
        const std::wstring line = FormatLine(Win32::GetLocalNow(), level, message) + L"\r\n";
        const LoggerState& state = State();
        const std::string bytes = Base::Text::ToUtf8(line);
        const std::lock_guard lock(AppendLock());
        // The name is worked out for each line, which moves a long-running process to a new file
        // after midnight.
        const std::wstring path = Win32::JoinPath(state.logDirectory, GetCurrentLogFileName());
        // Repeated for each line, so a folder removed while the process runs is made again.
        Win32::CreateDirectories(state.logDirectory);
        Win32::AppendToFile(path, bytes);
    } catch (...) {
        // A line that cannot be written is dropped; logging never fails its caller.
    }
}

void Info(std::wstring_view message) { WriteLog(L"INFO", message); }
void Debug(std::wstring_view message) { WriteLog(L"DEBUG", message); }
void Warning(std::wstring_view message) { WriteLog(L"WARNING", message); }
void Error(std::wstring_view message) { WriteLog(L"ERROR", message); }

void Error(std::wstring_view message, const std::exception& error) {
    try {
        // The text is built inside the try as well, because describing the error can itself throw.
        std::wstring text(message);
        text += L": " + Base::ExceptionExtensions::ToLogText(error);
        WriteLog(L"ERROR", text);
    } catch (...) {
    }
}

void Error(std::wstring_view message, const std::exception_ptr& error) {
    if (error == nullptr) {
        Error(message);
        return;
    }
    try {
        // Rethrowing is the way to get at the object behind an exception_ptr; anything not derived
        // from std::exception gets a fixed text.
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        Error(message, caught);
    } catch (...) {
        WriteLog(L"ERROR", std::wstring(message) + L": Exception: Unknown error");
    }
}

std::wstring GetCurrentLogFileName() {
    const LoggerState& state = State();
    return state.fixedLogFileName ? *state.fixedLogFileName : DailyFileName();
}

std::wstring GetLogDirectory() { return State().logDirectory; }

void SetDefaultDirectoryChoice(DirectoryChoice choice) { HandedInChoice() = std::move(choice); }

std::wstring GetDefaultLogDirectory() {
    const DirectoryChoice& choice = HandedInChoice();
    return choice ? choice() : Paths::LogPerUserDirectory();
}

std::wstring ConfigureUninstallLogging() {
    const std::wstring folder = Paths::TempApplicationDirectory();
    Win32::CreateDirectories(folder);
    LoggerState& state = State();
    state.logDirectory = folder;
    // From here GetCurrentLogFileName returns this name, so the run stays in one file even across
    // midnight.
    state.fixedLogFileName = UninstallFileName();
    return folder;
}

void CleanupOldLogs() {
    const std::wstring directory = State().logDirectory;
    // Whole days are compared, not hours: if today is day 100 the cutoff is 93, so a file last
    // written on day 93 stays and one from day 92 goes.
    const std::uint32_t cutoff = DayNumber(Win32::GetLocalNow().time) - 7;
    std::vector<std::wstring> selected;
    for (const auto& entry : Win32::ListDirectory(directory, L"launcher-*.log")) {
        if (!entry.isDirectory && DayNumber(Win32::ToLocalTime(entry.lastWriteTimeUtc)) < cutoff) {
            selected.push_back(entry.name);
        }
    }
    // Deleting starts after the listing is complete, because Info may create or extend a matching
    // file in this same folder. The first failed deletion ends the loop.
    for (const auto& name : selected) {
        Win32::DeleteFileOrThrow(Win32::JoinPath(directory, name));
        Info(L"Removed old log file: " + name);
    }
}

}  // namespace Fenwix::Launcher::Logging::Logger
