#pragma once

#include <cstdint>

namespace Fenwix::Launcher::Models {

enum class InstallationType : std::int32_t {
    PerUser = 0,
    MachineWide = 1,
    Virtualized = 2,
};

}  // namespace Fenwix::Launcher::Models
