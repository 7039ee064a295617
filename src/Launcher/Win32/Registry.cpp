#include "Launcher/Win32/Registry.h"

#include <cstring>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/Win32ContextException.h"
#include "Launcher/Win32/GrowingBuffer.h"

namespace Fenwix::Launcher::Win32::Registry {
namespace {

// Without this flag a 32-bit process on 64-bit Windows would be led to the separate 32-bit copy of
// some keys.
constexpr REGSAM kView = KEY_WOW64_64KEY;

// Most values fit the first buffer, so one call reads them.
constexpr BufferBounds kValueBounds{256, 64 * 1024 * 1024, 8};

std::wstring TrimTrailingNuls(const BYTE* data, std::size_t byteCount) {
    return WithoutTrailingNuls(std::wstring(reinterpret_cast<const wchar_t*>(data), byteCount / sizeof(wchar_t)));
}

bool IsStringType(const RawValue& value) { return value.type == REG_SZ || value.type == REG_EXPAND_SZ; }

}  // namespace

UniqueRegistryKey OpenKey(HKEY root, const std::wstring& path, REGSAM access) {
    UniqueRegistryKey key;
    const LSTATUS status = ::RegOpenKeyExW(root, path.c_str(), 0, access | kView, key.put());
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) {
        return {};
    }
    Base::ThrowIfFailed(status, L"Failed to open registry key '" + path + L"'");
    return key;
}

UniqueRegistryKey CreateKey(HKEY root, const std::wstring& path, REGSAM access) {
    UniqueRegistryKey key;
    Base::ThrowIfFailed(::RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access | kView,
                                          nullptr, key.put(), nullptr),
                        L"Failed to create registry key '" + path + L"'");
    return key;
}

std::optional<RawValue> QueryValue(HKEY key, const std::wstring& name) {
    DWORD type = REG_NONE;
    BufferRead<std::vector<BYTE>> data = ReadGrowing<std::vector<BYTE>>(
        [&](BYTE* buffer, std::size_t capacity) {
            auto size = static_cast<DWORD>(capacity);
            const LSTATUS status = ::RegQueryValueExW(key, name.c_str(), nullptr, &type, buffer, &size);
            if (status == ERROR_SUCCESS && size <= capacity) {
                return BufferAnswer::Filled(size);
            }
            return status == ERROR_SUCCESS || status == ERROR_MORE_DATA
                       ? BufferAnswer::TooSmall(size)
                       : BufferAnswer::Failed(static_cast<DWORD>(status));
        },
        kValueBounds);
    if (!data.data) {
        if (data.error == ERROR_FILE_NOT_FOUND) {
            return std::nullopt;
        }
        Base::ThrowIfFailed(static_cast<LSTATUS>(data.error), L"Failed to read registry value '" + name + L"'");
    }
    return RawValue{type, std::move(*data.data)};
}

std::optional<std::wstring> ReadString(HKEY key, const std::wstring& name) {
    const auto value = QueryValue(key, name);
    return value ? ToString(*value) : std::nullopt;
}

std::optional<std::wstring> ToString(const RawValue& value) {
    if (!IsStringType(value)) {
        return std::nullopt;
    }
    std::wstring text = TrimTrailingNuls(value.data.data(), value.data.size());
    return value.type == REG_EXPAND_SZ ? ExpandEnvironmentText(text) : text;
}

bool HoldsInnerNul(const RawValue& value) {
    return IsStringType(value) &&
           TrimTrailingNuls(value.data.data(), value.data.size()).find(L'\0') != std::wstring::npos;
}

std::optional<std::int32_t> ReadDword(HKEY key, const std::wstring& name) {
    const auto value = QueryValue(key, name);
    // The registry does not enforce the size of a REG_DWORD, and copying 4 bytes from fewer would
    // read past the data.
    if (!value || value->type != REG_DWORD || value->data.size() != sizeof(DWORD)) {
        return std::nullopt;
    }
    DWORD number = 0;
    std::memcpy(&number, value->data.data(), sizeof(number));
    return static_cast<std::int32_t>(number);
}

void WriteString(HKEY key, const std::wstring& name, const std::wstring& value) {
    Base::ThrowIfFailed(::RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
                        L"Failed to write registry value '" + name + L"'");
}

void WriteDword(HKEY key, const std::wstring& name, std::int32_t value) {
    // -1 is stored as 0xFFFFFFFF, which ReadDword turns back into -1.
    const auto number = static_cast<DWORD>(value);
    Base::ThrowIfFailed(
        ::RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof(number)),
        L"Failed to write registry value '" + name + L"'");
}

void WriteValue(HKEY key, const std::wstring& name, const RawValue& value) {
    Base::ThrowIfFailed(
        ::RegSetValueExW(key, name.c_str(), 0, value.type, value.data.data(), static_cast<DWORD>(value.data.size())),
        L"Failed to write registry value '" + name + L"'");
}

void DeleteValue(HKEY key, const std::wstring& name) {
    const LSTATUS status = ::RegDeleteValueW(key, name.c_str());
    if (status != ERROR_FILE_NOT_FOUND) {
        Base::ThrowIfFailed(status, L"Failed to delete registry value '" + name + L"'");
    }
}

std::vector<std::wstring> EnumerateSubKeys(HKEY key) {
    std::vector<std::wstring> names;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        // The call replaces length with that of the name found, so it must be set to the full
        // buffer again before each call.
        DWORD length = 256;
        const LSTATUS status = ::RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) {
            return names;
        }
        Base::ThrowIfFailed(status, L"Failed to enumerate registry sub-keys");
        names.emplace_back(name, length);
    }
}

std::vector<std::wstring> EnumerateValueNames(HKEY key) {
    std::vector<std::wstring> names;
    for (DWORD index = 0;; ++index) {
        // A value name has at most 16,383 characters, so with one more for the terminator no retry
        // is needed.
        std::wstring name(16384, L'\0');
        DWORD length = static_cast<DWORD>(name.size());
        const LSTATUS status = ::RegEnumValueW(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) {
            return names;
        }
        Base::ThrowIfFailed(status, L"Failed to enumerate registry values");
        name.resize(length);
        names.push_back(std::move(name));
    }
}

void DeleteTree(HKEY root, const std::wstring& path) {
    UniqueRegistryKey key;
    LSTATUS status = ::RegOpenKeyExW(
        root, path.c_str(), 0, DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | KEY_SET_VALUE | kView, key.put());
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) {
        return;
    }
    Base::ThrowIfFailed(status, L"Failed to open registry key '" + path + L"'");
    status = ::RegDeleteTreeW(key.get(), nullptr);
    Base::ThrowIfFailed(status, L"Failed to delete registry key '" + path + L"'");
    key.reset();
    status = ::RegDeleteKeyExW(root, path.c_str(), kView, 0);
    if (status != ERROR_FILE_NOT_FOUND) {
        Base::ThrowIfFailed(status, L"Failed to delete registry key '" + path + L"'");
    }
}

LSTATUS TryOpenKey(HKEY root, const std::wstring& path, REGSAM access, UniqueRegistryKey& key) {
    return ::RegOpenKeyExW(root, path.c_str(), 0, access | kView, key.put());
}

LSTATUS TryCreateKey(HKEY root, const std::wstring& path, REGSAM access, UniqueRegistryKey& key, DWORD* disposition) {
    return ::RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access | kView, nullptr,
                             key.put(), disposition);
}

// The size is in bytes and, for strings, must include the terminator; the caller counts it, unlike
// with WriteString.
LSTATUS TrySetValue(HKEY key, const wchar_t* name, DWORD type, const BYTE* data, DWORD size) {
    return ::RegSetValueExW(key, name, 0, type, data, size);
}

LSTATUS TryDeleteValue(HKEY key, const wchar_t* name) { return ::RegDeleteValueW(key, name); }

KeyCounts QueryKeyCounts(HKEY key) {
    KeyCounts counts;
    Base::ThrowIfFailed(::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &counts.subKeys, nullptr, nullptr,
                                           &counts.values, nullptr, nullptr, nullptr, nullptr),
                        L"Failed to query registry key");
    return counts;
}

void DeleteEmptySubKey(HKEY parent, const std::wstring& name) {
    // The empty name would name the parent itself.
    if (name.empty()) {
        throw Base::ArgumentError(L"The name of the registry sub-key to delete is empty");
    }
    const LSTATUS status = ::RegDeleteKeyExW(parent, name.c_str(), kView, 0);
    if (status != ERROR_FILE_NOT_FOUND) {
        Base::ThrowIfFailed(status, L"Failed to delete registry key '" + name + L"'");
    }
}

std::optional<std::wstring> ParentKeyPath(std::wstring_view path) {
    // "A\B\C" gives "A\B". Only the last backslash counts, so a path ending in one loses just that
    // backslash.
    const std::size_t separator = path.find_last_of(L'\\');
    if (separator == std::wstring_view::npos || separator == 0) {
        return std::nullopt;
    }
    return std::wstring(path.substr(0, separator));
}

std::wstring ExpandEnvironmentText(const std::wstring& text) {
    // The count the call answers holds the terminating NUL.
    const BufferRead<std::wstring> expanded = ReadGrowing<std::wstring>([&](wchar_t* buffer, std::size_t capacity) {
        const DWORD count = ::ExpandEnvironmentStringsW(text.c_str(), buffer, static_cast<DWORD>(capacity));
        if (count == 0) {
            return BufferAnswer::Failed(::GetLastError());
        }
        return count <= capacity ? BufferAnswer::Filled(count - 1) : BufferAnswer::TooSmall(count);
    });
    return expanded.data.value_or(text);
}

}  // namespace Fenwix::Launcher::Win32::Registry
