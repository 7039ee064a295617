/*
 * Names the modes the program can run in, with fixed 32-bit numbers.
 */
#pragma once

#include <cstdint>

namespace Fenwix::Launcher::Packages::Helpers {

enum class OperationMode : std::int32_t {
    Normal = 0,
    Update = 1,
    Uninstall = 2,
    VirtualizedUninstall = 3,
};

}  // namespace Fenwix::Launcher::Packages::Helpers
