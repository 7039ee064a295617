#pragma once

#include <cstdint>
#include <string_view>

namespace Fenwix::Launcher::Models::Registry {

// The hive a payload file writes to.
enum class RegistryHiveType : std::int32_t {
    // HKEY_CURRENT_USER; files whose names end ".hkcu.reg".
    CurrentUser = 0,
    // HKEY_LOCAL_MACHINE; files whose names end ".hklm.reg".
    LocalMachine = 1,
};

// The member's name, as error texts give it.
[[nodiscard]] constexpr std::wstring_view HiveTypeName(RegistryHiveType hive) noexcept {
    return hive == RegistryHiveType::LocalMachine ? L"LocalMachine" : L"CurrentUser";
}

}  // namespace Fenwix::Launcher::Models::Registry
