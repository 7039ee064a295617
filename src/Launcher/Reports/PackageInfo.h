#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Fenwix::Launcher::Reports {

// The package operation a telemetry report is about.
struct PackageInfo {
    std::optional<std::wstring> PackageId;
    // The version before the operation; absent for an install.
    std::optional<std::wstring> FromVersion;
    // The version after the operation.
    std::optional<std::wstring> ToVersion;
    // "install", "update" or "removal".
    std::optional<std::wstring> PackageOperationType;
    // Whole milliseconds the operation took.
    std::int32_t Duration = 0;

    bool operator==(const PackageInfo&) const = default;
};

}  // namespace Fenwix::Launcher::Reports
