#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Launcher/Reports/OperationIssue.h"
#include "Launcher/Reports/PackageInfo.h"
#include "Launcher/Reports/SystemInfo.h"

namespace Fenwix::Launcher::Reports {

// The document posted to the update service for one event.
struct TelemetryReport {
    std::optional<std::wstring> OperationType;
    // "info", "warn" or "error".
    std::optional<std::wstring> Level;
    // The summary of the operation's issues; absent without issues.
    std::optional<std::wstring> ErrorMessage;
    // The operation's issues in recording order; absent without issues, never empty.
    std::optional<std::vector<std::optional<OperationIssue>>> ErrorDetails;
    std::optional<std::wstring> Timestamp;
    std::optional<Reports::SystemInfo> SystemInfo;
    // Set only in package reports.
    std::optional<Reports::PackageInfo> PackageInfo;

    bool operator==(const TelemetryReport&) const = default;
};

}  // namespace Fenwix::Launcher::Reports
