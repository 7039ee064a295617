#pragma once

#include <windows.h>

#include <optional>
#include <ostream>
#include <string>

#include "Launcher/Win32/Handles.h"

namespace Fenwix::Launcher::Tests {

inline const std::wstring kLauncherKey = L"SOFTWARE\\Fenwix\\Launcher";
inline const std::wstring kPackagesKey = L"SOFTWARE\\Fenwix\\Launcher\\Packages";

struct RawRegistryValue {
    DWORD type = REG_NONE;
    std::wstring text;  // for string types, without the terminating NUL
    bool operator==(const RawRegistryValue&) const = default;
};
void PrintTo(const RawRegistryValue& value, std::ostream* out);
[[nodiscard]] std::optional<RawRegistryValue> ReadRawRegistryValue(HKEY root, const std::wstring& path,
                                                                   const std::wstring& name);

// Creates the key (64-bit view) and takes every right away from it; the rights come back at the end
// of the scope, so the fixture can clean up.
class InaccessibleRegistryKey {
public:
    InaccessibleRegistryKey(HKEY root, const std::wstring& path);
    ~InaccessibleRegistryKey();
    InaccessibleRegistryKey(const InaccessibleRegistryKey&) = delete;
    InaccessibleRegistryKey& operator=(const InaccessibleRegistryKey&) = delete;

private:
    Win32::UniqueRegistryKey key_;
};

// Whether this registry lists a key's values in the order they were written (Windows does; Wine
// sorts them by name).
[[nodiscard]] bool RegistryListsValuesInWriteOrder();

}  // namespace Fenwix::Launcher::Tests
