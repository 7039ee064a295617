#pragma once

#include <cstdint>

namespace Fenwix::Launcher::Reports {

// The level of a telemetry report, written as "info", "warn" and "error".
enum class TelemetryLevel : std::int32_t {
    Info = 0,
    Warning = 1,
    Error = 2,
};

}  // namespace Fenwix::Launcher::Reports
