#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Launcher/Models/Registry/RegistryKeyOperationType.h"

namespace Fenwix::Launcher::Models::Registry {

// The registry value types a payload file can write.
inline constexpr std::int32_t kRegSz = 1;
inline constexpr std::int32_t kRegExpandSz = 2;
inline constexpr std::int32_t kRegBinary = 3;
inline constexpr std::int32_t kRegDword = 4;
inline constexpr std::int32_t kRegMultiSz = 7;
inline constexpr std::int32_t kRegQword = 11;

// Text for REG_SZ and REG_EXPAND_SZ, a 32-bit integer for REG_DWORD, a 64-bit integer for REG_QWORD,
// bytes for REG_BINARY, a list of texts for REG_MULTI_SZ; nothing for a deletion.
using RegistryValueData = std::variant<std::monostate, std::wstring, std::int32_t, std::int64_t,
                                       std::vector<std::uint8_t>, std::vector<std::wstring>>;

// One value line of a payload file. A plain mutable record; only the reader creates it.
struct RegistryValueOperation {
    // None for the default value (written @).
    std::optional<std::wstring> ValueName;
    RegistryValueData Data;
    RegistryKeyOperationType OperationType = RegistryKeyOperationType::CreateOrOpen;
    // The Windows registry value type; 0 for a deletion.
    std::int32_t ValueKind = 0;
};

}  // namespace Fenwix::Launcher::Models::Registry
