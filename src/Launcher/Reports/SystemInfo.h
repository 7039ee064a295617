#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Launcher/Reports/BrowserInfo.h"

namespace Fenwix::Launcher::Reports {

// The computer a telemetry report comes from.
struct SystemInfo {
    std::optional<std::wstring> CustomerId;
    std::optional<std::wstring> UserId;
    std::optional<std::wstring> DeviceId;
    // "per-user", "machine-wide" or "virtualized".
    std::optional<std::wstring> InstallationType;
    std::optional<std::wstring> LauncherVersion;
    std::optional<std::wstring> Architecture;
    std::optional<std::wstring> WindowsVersion;
    std::optional<std::wstring> Language;
    // Set for every report, an empty array when no browser is found (an unset member is written as
    // null).
    std::optional<std::vector<std::optional<Reports::BrowserInfo>>> BrowserVersions;
    std::optional<std::wstring> Office365Version;

    bool operator==(const SystemInfo&) const = default;
};

}  // namespace Fenwix::Launcher::Reports
