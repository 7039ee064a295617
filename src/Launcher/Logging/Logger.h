#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "Launcher/Win32/Clock.h"

namespace Fenwix::Launcher::Logging::Logger {

// One line per call, appended to the day's file; logging never fails towards its caller.
void Info(std::wstring_view message);
void Debug(std::wstring_view message);
void Warning(std::wstring_view message);
void Error(std::wstring_view message);
void Error(std::wstring_view message, const std::exception& error);
void Error(std::wstring_view message, const std::exception_ptr& error);

void WriteLog(std::wstring_view level, std::wstring_view message);

[[nodiscard]] std::wstring GetCurrentLogFileName();

// The folder choice depends on the privilege, the installation type and the mode, all known only
// above the logger: the entry point hands it in before the first line is written. Without a choice
// the per-user folder is used.
using DirectoryChoice = std::function<std::wstring()>;
void SetDefaultDirectoryChoice(DirectoryChoice choice);
// The handed-in choice's folder; the logger takes it once, at its first use.
[[nodiscard]] std::wstring GetDefaultLogDirectory();
// The folder the next write goes to.
[[nodiscard]] std::wstring GetLogDirectory();
// Uninstall mode: one file per run in the temporary folder; returns that folder.
std::wstring ConfigureUninstallLogging();
// Deletes daily files last written more than seven days before today; errors reach the caller.
void CleanupOldLogs();

// The line's text without CR LF, for a given local time: "[yyyy-MM-dd HH:mm.sszzz] [LEVEL] message".
[[nodiscard]] std::wstring FormatLine(const Win32::LocalTime& time, std::wstring_view level, std::wstring_view message);

}  // namespace Fenwix::Launcher::Logging::Logger
