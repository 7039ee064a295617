#include "Launcher/Logging/OperationLog.h"

#include "Launcher/Logging/Logger.h"
#include "Launcher/Win32/Console.h"

namespace Fenwix::Launcher::Logging::OperationLog {

void RecordIssueAndLog(Reports::OperationIssues& issues, std::wstring_view type, std::wstring_view message,
                       const std::optional<std::wstring>& context, Reports::TelemetryLevel level) {
    issues.Add(type, message);
    const std::wstring line = context.has_value() ? *context + L": " + std::wstring(message) : std::wstring(message);
    switch (level) {
        case Reports::TelemetryLevel::Warning:
            Logger::Warning(line);
            break;
        case Reports::TelemetryLevel::Error:
            Logger::Error(line);
            break;
        default:
            Logger::Info(line);
            break;
    }
}

void PrintLine(std::wstring_view line) { Win32::WriteStandardOutputLine(line); }

void PrintAndLog(const std::wstring& line) {
    PrintLine(line);
    Logger::Info(line);
}

}  // namespace Fenwix::Launcher::Logging::OperationLog
