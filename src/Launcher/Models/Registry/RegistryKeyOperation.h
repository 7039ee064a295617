#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Launcher/Models/Registry/RegistryKeyOperationType.h"
#include "Launcher/Models/Registry/RegistryValueOperation.h"

namespace Fenwix::Launcher::Models::Registry {

// One key section of a payload file. A plain mutable record; only the reader creates it.
struct RegistryKeyOperation {
    // Below the hive root, variables substituted, escapes not interpreted.
    std::wstring KeyPath;
    // The section's value lines in file order; none for a Delete section.
    std::optional<std::vector<RegistryValueOperation>> Values;
    RegistryKeyOperationType OperationType = RegistryKeyOperationType::CreateOrOpen;
};

}  // namespace Fenwix::Launcher::Models::Registry
