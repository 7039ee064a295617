#pragma once

#include <string>
#include <vector>

#include "Launcher/Models/Registry/RegistryHiveType.h"
#include "Launcher/Models/Registry/RegistryKeyOperation.h"

namespace Fenwix::Launcher::Models::Registry {

// One parsed payload file. A plain mutable record; only the reader creates it.
struct RegistryFileEntry {
    // Exactly as the caller passed it.
    std::wstring FilePath;
    // The key sections in file order; duplicates are not merged.
    std::vector<RegistryKeyOperation> KeyOperations;
    // The hive of the first key line; the expected hive when the file has none.
    RegistryHiveType Hive = RegistryHiveType::CurrentUser;
};

}  // namespace Fenwix::Launcher::Models::Registry
