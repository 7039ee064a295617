#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Launcher/Reports/OperationIssues.h"
#include "Launcher/Reports/TelemetryLevel.h"

// What every stage of an operation says as it goes: the issues its report will carry, each logged
// once, and the progress lines the console shows.
namespace Fenwix::Launcher::Logging::OperationLog {

// Appends the issue and logs "<context>: <message>" (the message alone without a context) at the
// level's log level: Info, Warning or Error.
void RecordIssueAndLog(Reports::OperationIssues& issues, std::wstring_view type, std::wstring_view message,
                       const std::optional<std::wstring>& context, Reports::TelemetryLevel level);

// A line on the console's standard output.
void PrintLine(std::wstring_view line);
// The line on the console and in the log at Info.
void PrintAndLog(const std::wstring& line);

}  // namespace Fenwix::Launcher::Logging::OperationLog
