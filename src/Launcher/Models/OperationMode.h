#pragma once

#include <cstdint>

namespace Fenwix::Launcher::Models {

enum class OperationMode : std::int32_t {
    Normal = 0,
    Update = 1,
    Uninstall = 2,
    VirtualizedUninstall = 3,
};

}  // namespace Fenwix::Launcher::Models
