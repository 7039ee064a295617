#pragma once

#include <cstdint>

namespace Fenwix::Launcher::Models::Registry {

enum class RegistryKeyOperationType : std::int32_t {
    // A key section [HKEY_...\path] (create or open the key), or a value line that sets its value.
    CreateOrOpen = 0,
    // A key section [-HKEY_...\path], or a value line whose text is "-".
    Delete = 1,
};

}  // namespace Fenwix::Launcher::Models::Registry
