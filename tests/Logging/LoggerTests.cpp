#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "Launcher/Base/Errors.h"
#include "Launcher/Configuration/LauncherPaths.h"
#include "Launcher/Logging/Logger.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/Handles.h"
#include "Support/TestEnvironment.h"

namespace Fenwix::Launcher::Logging {
namespace {

using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using namespace Fenwix::Launcher::Tests;

// The milliseconds are fixed at 987 so that rounding would show: 9 seconds and 987 milliseconds
// must still be written as 09, not 10.
Win32::LocalTime At(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, int offset) {
    Win32::LocalTime time;
    time.time.wYear = year;
    time.time.wMonth = month;
    time.time.wDay = day;
    time.time.wHour = hour;
    time.time.wMinute = minute;
    time.time.wSecond = second;
    time.time.wMilliseconds = 987;
    time.offsetMinutes = offset;
    return time;
}

TEST(LogLineFormat, PutsAFullStopBeforeTheSecondsAndTheOffsetLast) {
    EXPECT_EQ(Logger::FormatLine(At(2026, 3, 7, 14, 5, 9, 60), L"INFO", L"Hello"),
              L"[2026-03-07 14:05.09+01:00] [INFO] Hello");
    EXPECT_EQ(Logger::FormatLine(At(2026, 12, 31, 0, 0, 0, -330), L"ERROR", L""),
              L"[2026-12-31 00:00.00-05:30] [ERROR] ");
    EXPECT_EQ(Logger::FormatLine(At(999, 1, 2, 23, 59, 59, 0), L"DEBUG", L"x"),
              L"[0999-01-02 23:59.59+00:00] [DEBUG] x");
}

// Escaping keeps a message on one line, so text with a line break in it cannot pass for a second
// log entry. Tab is the one control character here that stays as it is.
TEST(LogLineFormat, WritesControlCharactersOtherThanTabAsVisibleEscapes) {
    struct Case {
        std::wstring message;
        std::wstring written;
    };
    const Case cases[] = {
        {L"a\tb", L"a\tb"},
        {L"bad\r\n[2026-03-07 14:05.09+01:00] [INFO] Updates complete: 1 installed",
         L"bad\\r\\n[2026-03-07 14:05.09+01:00] [INFO] Updates complete: 1 installed"},
        {std::wstring(L"https://evil\0.example", 21), L"https://evil\\u0000.example"},
        {L"\x1b[2J\x7f\x85\x9f\x0b\x0c", L"\\u001b[2J\\u007f\\u0085\\u009f\\u000b\\u000c"},
        {L"C:\\Users\\n\u00e9 \u00a0", L"C:\\Users\\n\u00e9 \u00a0"},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(Logger::FormatLine(At(2026, 3, 7, 14, 5, 9, 60), L"ERROR", row.message),
                  L"[2026-03-07 14:05.09+01:00] [ERROR] " + row.written)
            << Narrow(row.written);
    }
}

class LoggerFiles : public LauncherStateTest {
protected:
    static std::wstring LogPath() {
        return Win32::JoinPath(Configuration::LauncherPaths::LogPerUserDirectory(), TodaysLogFileName());
    }
};

TEST_F(LoggerFiles, AppendsUtf8LinesWithCrLfToTheDailyFile) {
    Logger::Info(L"first \u00e9\u4e2d");
    Logger::Debug(L"second");
    Logger::Warning(L"third");
    Logger::Error(L"fourth");
    EXPECT_EQ(Logger::GetCurrentLogFileName(), TodaysLogFileName());

    const std::string content = ReadBinaryFile(LogPath());
    const std::regex line(
        R"(\[\d{4}-\d\d-\d\d \d\d:\d\d\.\d\d[+-]\d\d:\d\d\] \[(INFO|DEBUG|WARNING|ERROR)\] [^\r\n]*)");
    const auto lines = SplitLines(content);
    ASSERT_EQ(lines.size(), 4u);
    for (const auto& text : lines) {
        EXPECT_TRUE(std::regex_match(text, line)) << text;
    }
    EXPECT_THAT(lines[0], ::testing::EndsWith("] [INFO] first \xC3\xA9\xE4\xB8\xAD"));
    EXPECT_THAT(lines[3], ::testing::EndsWith("] [ERROR] fourth"));
    EXPECT_EQ(content.rfind("\xEF\xBB\xBF", 0), std::string::npos);
    EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 4);
    EXPECT_EQ(std::count(content.begin(), content.end(), '\r'), 4);
}

TEST_F(LoggerFiles, ErrorWithAnExceptionAppendsItsText) {
    Logger::Error(L"Failed", Base::IoError(L"disk gone"));
    // An exception without text still adds its type name and the colon, so the line shows that
    // there was one.
    Logger::Error(L"Empty", Base::IoError(L""));
    const auto lines = SplitLines(ReadBinaryFile(LogPath()));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], ::testing::EndsWith("] [ERROR] Failed: IOException: disk gone"));
    EXPECT_THAT(lines[1], ::testing::EndsWith("] [ERROR] Empty: IOException: "));
}

TEST_F(LoggerFiles, OneCallIsOneLineWhateverTextFromOutsideItCarries) {
    Logger::Error(L"Service said: no\r\n[2026-03-07 14:05.09+01:00] [INFO] Updates complete: 1 installed\r\n");
    // U+2028 is a Unicode line separator but not a control character, so it is written as its
    // three UTF-8 bytes, while the line feed before it is escaped.
    Logger::Error(L"Request failed", Base::IoError(L"first\nsecond\u2028"));

    const std::string content = ReadBinaryFile(LogPath());
    EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 2) << content;
    EXPECT_EQ(std::count(content.begin(), content.end(), '\r'), 2) << content;
    const auto lines = SplitLines(content);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], ::testing::EndsWith(
                              "] [ERROR] Service said: no\\r\\n[2026-03-07 14:05.09+01:00] [INFO] Updates complete: "
                              "1 installed\\r\\n"));
    EXPECT_THAT(lines[1], ::testing::EndsWith("] [ERROR] Request failed: IOException: first\\nsecond\xE2\x80\xA8"));
}

// The writers share one file without any locking of their own, so the logger has to keep their
// lines apart. A lost line lowers the count below 8 * 500 = 4000, a torn or mixed line fails the
// pattern, and a repeated one is refused by the set.
TEST_F(LoggerFiles, KeepsEveryLineOfWritersOnSeveralThreads) {
    constexpr int kThreads = 8;
    constexpr int kLinesPerThread = 500;
    std::vector<std::thread> writers;
    for (int thread = 0; thread < kThreads; ++thread) {
        writers.emplace_back([thread] {
            for (int line = 0; line < kLinesPerThread; ++line) {
                Logger::Info(L"writer " + std::to_wstring(thread) + L" line " + std::to_wstring(line));
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }

    std::set<std::string> seen;
    const std::regex line(R"(\[[^\]]+\] \[INFO\] (writer \d line \d+))");
    for (const std::string& text : SplitLines(ReadBinaryFile(LogPath()))) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(text, match, line)) << text;
        EXPECT_TRUE(seen.insert(match[1]).second) << "twice: " << text;
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLinesPerThread));
}

// The folder has to be created at each write that finds it missing, not just at the first use.
// Only "after" is left, because the first line went with the deleted folder.
TEST_F(LoggerFiles, RecreatesADeletedFolderAtTheNextWrite) {
    Logger::Info(L"before");
    DeleteTree(Configuration::LauncherPaths::LogPerUserDirectory());
    Logger::Info(L"after");
    const auto lines = SplitLines(ReadBinaryFile(LogPath()));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], ::testing::EndsWith("after"));
}

TEST_F(LoggerFiles, DropsALineThatCannotBeWritten) {
    Logger::Info(L"first");
    const Win32::UniqueHandle locked(
        ::CreateFileW(LogPath().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(locked.valid());
    EXPECT_NO_THROW(Logger::Info(L"lost"));
}

// Counts back whole days on the local clock fields without any time zone conversion, so a daylight
// saving change cannot move the result to another day. Seven days before 3 March 2026, for
// example, is 24 February.
SYSTEMTIME DaysBeforeToday(int days, WORD hour, WORD minute) {
    SYSTEMTIME today{};
    ::GetLocalTime(&today);
    today.wHour = 12;
    today.wMinute = today.wSecond = today.wMilliseconds = 0;
    FILETIME fileTime{};
    ::SystemTimeToFileTime(&today, &fileTime);
    ULARGE_INTEGER ticks{{fileTime.dwLowDateTime, fileTime.dwHighDateTime}};
    // A file time counts steps of 100 nanoseconds, and a day of 86400 seconds has 864000000000 of
    // them. The two 32-bit halves are joined first so that the subtraction borrows across them.
    ticks.QuadPart -= static_cast<ULONGLONG>(days) * 864000000000ULL;
    fileTime = {ticks.LowPart, ticks.HighPart};
    SYSTEMTIME result{};
    ::FileTimeToSystemTime(&fileTime, &result);
    result.wHour = hour;
    result.wMinute = minute;
    return result;
}

TEST_F(LoggerFiles, CleanupDeletesDailyFilesWrittenMoreThanSevenDaysAgo) {
    const std::wstring folder = Configuration::LauncherPaths::LogPerUserDirectory();
    struct OldFile {
        const wchar_t* name;
        int daysAgo;
        WORD hour;
        WORD minute;
    };
    const OldFile files[] = {{L"launcher-a.log", 7, 0, 0},   {L"launcher-b.log", 7, 23, 59},
                             {L"launcher-c.log", 8, 23, 59}, {L"launcher-notes.log", 30, 8, 0},
                             {L"other-old.log", 30, 8, 0},   {L"launcher-today.log", 0, 0, 1}};
    for (const auto& file : files) {
        const std::wstring path = Win32::JoinPath(folder, file.name);
        WriteTextFile(path, "x");
        SetLastWriteTime(path, DaysBeforeToday(file.daysAgo, file.hour, file.minute));
    }
    Win32::CreateDirectories(Win32::JoinPath(folder, L"launcher-folder.log"));

    Logger::CleanupOldLogs();

    std::vector<std::wstring> remaining;
    for (const auto& entry : Win32::ListDirectory(folder)) {
        remaining.push_back(entry.name);
    }
    EXPECT_THAT(remaining, UnorderedElementsAre(L"launcher-a.log", L"launcher-b.log", L"launcher-folder.log",
                                                L"launcher-today.log", TodaysLogFileName(), L"other-old.log"));
    const std::string log = ReadTodaysLog();
    EXPECT_THAT(log, HasSubstr("[INFO] Removed old log file: launcher-c.log\r\n"));
    EXPECT_THAT(log, HasSubstr("[INFO] Removed old log file: launcher-notes.log\r\n"));
}

TEST_F(LoggerFiles, CleanupOfAMissingFolderFails) { EXPECT_THROW(Logger::CleanupOldLogs(), Base::IoError); }

TEST_F(LoggerFiles, UninstallLoggingWritesOneFileInTheTemporaryFolder) {
    const std::wstring folder = Logger::ConfigureUninstallLogging();
    EXPECT_EQ(folder, Configuration::LauncherPaths::TempApplicationDirectory());
    // The name carries the time down to the second, so the test asks the logger for it and checks
    // its shape instead of building it.
    const std::wstring name = Logger::GetCurrentLogFileName();
    EXPECT_TRUE(std::regex_match(Narrow(name), std::regex(R"(uninstall-launcher-\d{4}-\d\d-\d\d-\d\d-\d\d\.log)")))
        << Narrow(name);
    Logger::Info(L"uninstalling");
    EXPECT_THAT(ReadBinaryFile(Win32::JoinPath(folder, name)), HasSubstr("] [INFO] uninstalling\r\n"));
    // The daily file stays empty, so uninstall lines go to the new file instead of to both.
    EXPECT_EQ(ReadTodaysLog(), "");
}

TEST(LauncherPaths, NameTheLauncherFoldersUnderTheKnownFolders) {
    namespace Paths = Configuration::LauncherPaths;
    const std::wstring local = Win32::GetKnownFolderPath(FOLDERID_LocalAppData);
    const std::wstring common = Win32::GetKnownFolderPath(FOLDERID_ProgramData);
    EXPECT_EQ(Paths::LogPerUserDirectory(), local + L"\\Fenwix\\Launcher\\Logs");
    EXPECT_EQ(Paths::LogSharedDirectory(), common + L"\\Fenwix\\Launcher\\Logs");
    EXPECT_EQ(Paths::RegistryFilePerUserDirectory(), local + L"\\Fenwix\\Launcher\\Packages");
    EXPECT_EQ(Paths::RegistryFileSharedDirectory(), common + L"\\Fenwix\\Launcher\\Packages");
    EXPECT_EQ(Paths::TempPackageDirectory(), Paths::TempApplicationDirectory() + L"\\Packages");
    EXPECT_EQ(Paths::MachineWideExecutablePath(),
              Win32::GetKnownFolderPath(FOLDERID_ProgramFiles) + L"\\Fenwix\\Launcher\\Fenwix.Launcher.exe");
}

}  // namespace
}  // namespace Fenwix::Launcher::Logging
