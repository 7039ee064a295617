#pragma once

#include <cstdint>

namespace Fenwix::Launcher::Models {

// The counters of one pass that starts the installed packages. The coordinator reads them; they sit
// with the package records because the package launcher, a lower layer, fills them.
struct LaunchStatistics {
    std::int32_t StartedCount = 0;
    std::int32_t AlreadyRunningCount = 0;
    std::int32_t SkippedCount = 0;
    std::int32_t FailedCount = 0;
    std::int32_t CorruptedCount = 0;
};

}  // namespace Fenwix::Launcher::Models
