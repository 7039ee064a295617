#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "Launcher/Models/InstallationType.h"
#include "Launcher/Reports/OperationIssues.h"
#include "Launcher/Reports/PackageInfo.h"
#include "Launcher/Reports/SystemInfo.h"
#include "Launcher/Reports/TelemetryLevel.h"

namespace Fenwix::Launcher::Telemetry::TelemetryReporter {

// Each report is built and posted to the update service's "/api/v1/track" at once, synchronously, at
// most once; a report never fails its caller (a failure is logged and the report dropped). Only
// ReportPackageOperation raises, for an operation type it does not know.

// "first-startup", info, no issues.
void ReportFirstStartup();
// "unhandled-exception" / "update-check", error, one issue carrying the error's full message.
void ReportUnhandledException(const std::exception_ptr& error);
void ReportUpdateCheckFailed(const std::exception_ptr& error);
// packageOperationType "install", "update" or "removal" (exactly) gives "package-install",
// "package-update" or "package-removal"; anything else is an ArgumentError and nothing is sent.
void ReportPackageOperation(const std::wstring& packageId, const std::optional<std::wstring>& toVersion,
                            const std::optional<std::wstring>& fromVersion, const std::wstring& packageOperationType,
                            Reports::TelemetryLevel level, const Reports::OperationIssues& issues,
                            std::int32_t durationMs);
void SendTelemetry(const std::wstring& operationType, Reports::TelemetryLevel level,
                   const Reports::OperationIssues& issues, const std::optional<Reports::PackageInfo>& packageInfo);

[[nodiscard]] Reports::SystemInfo GetSystemInfo();
// "per-user", "machine-wide", "virtualized"; "info", "warn", "error"; other values: ArgumentError.
[[nodiscard]] std::wstring MapInstallationTypeToString(Models::InstallationType installationType);
[[nodiscard]] std::wstring MapLevelToString(Reports::TelemetryLevel level);

// The reports' address: the ApiBaseUri setting (or the built-in address when it does not exist)
// without trailing slashes, then "/api/v1/track".
[[nodiscard]] std::wstring BuildTrackUri();
// The Pascal-case name of an HTTP status (NotFound, InternalServerError), or the number for one
// without a name.
[[nodiscard]] std::wstring GetStatusCodeName(int statusCode);

}  // namespace Fenwix::Launcher::Telemetry::TelemetryReporter
