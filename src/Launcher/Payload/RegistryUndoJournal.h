#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "Launcher/Models/Registry/RegistryHiveType.h"
#include "Launcher/Win32/Registry.h"

namespace Fenwix::Launcher::Payload {

// What undoes one commit of registry writes made without a kernel transaction: each value the commit
// changes with what it held before, and each key it creates. It is worked out before the first write,
// so it also covers a write that was under way when the process ended.
struct RegistryUndoJournal {
    struct Key {
        Models::Registry::RegistryHiveType Hive = Models::Registry::RegistryHiveType::CurrentUser;
        // Normalised, below the hive's root.
        std::wstring Path;
    };
    struct Value {
        std::size_t Key = 0;
        // None for the default value.
        std::optional<std::wstring> Name;
        // None when the value did not exist before.
        std::optional<Win32::Registry::RawValue> Prior;
    };

    // Every key an entry below names.
    std::vector<Key> Keys;
    // The keys the commit creates, each one's parents before it.
    std::vector<std::size_t> CreatedKeys;
    // In the order the commit writes them.
    std::vector<Value> Values;
};

// Puts every value back as it was (newest first) and deletes the keys the commit created, children
// first, each only while it holds nothing: what someone else put there since stays. A step that
// fails is logged and the others still run. True when every step succeeded, so that nothing of the
// commit is left.
[[nodiscard]] bool UndoAll(const RegistryUndoJournal& journal) noexcept;

[[nodiscard]] HKEY HiveRoot(Models::Registry::RegistryHiveType hive) noexcept;

}  // namespace Fenwix::Launcher::Payload
