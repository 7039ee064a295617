#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Launcher/Win32/Handles.h"

namespace Fenwix::Launcher::Win32::Registry {

// Every key is opened in the 64-bit view. Open and Create return an empty owner only where noted;
// other failures raise Win32ContextException with the key's path as context.

// An empty owner when the key does not exist.
[[nodiscard]] UniqueRegistryKey OpenKey(HKEY root, const std::wstring& path, REGSAM access = KEY_READ);
[[nodiscard]] UniqueRegistryKey CreateKey(HKEY root, const std::wstring& path, REGSAM access = KEY_READ | KEY_WRITE);

struct RawValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};
// The value as stored; none when it does not exist.
[[nodiscard]] std::optional<RawValue> QueryValue(HKEY key, const std::wstring& name);
// REG_SZ as stored, REG_EXPAND_SZ with environment variables expanded; none for a missing value or
// another type.
[[nodiscard]] std::optional<std::wstring> ReadString(HKEY key, const std::wstring& name);
// The same for a value already read.
[[nodiscard]] std::optional<std::wstring> ToString(const RawValue& value);
// A REG_SZ or REG_EXPAND_SZ value with a NUL character before its terminating ones: readers that stop
// at the first NUL would see another text than the whole value.
[[nodiscard]] bool HoldsInnerNul(const RawValue& value);
// REG_DWORD as a signed 32-bit integer; none for a missing value or another type.
[[nodiscard]] std::optional<std::int32_t> ReadDword(HKEY key, const std::wstring& name);

void WriteString(HKEY key, const std::wstring& name, const std::wstring& value);
void WriteDword(HKEY key, const std::wstring& name, std::int32_t value);
// Writes the type and bytes as given.
void WriteValue(HKEY key, const std::wstring& name, const RawValue& value);
// No error when the value does not exist.
void DeleteValue(HKEY key, const std::wstring& name);

[[nodiscard]] std::vector<std::wstring> EnumerateSubKeys(HKEY key);
[[nodiscard]] std::vector<std::wstring> EnumerateValueNames(HKEY key);
// Deletes a key with all its sub-keys; no error when it does not exist.
void DeleteTree(HKEY root, const std::wstring& path);

// The calls below answer the Windows status instead of raising, for callers that word their own
// errors. A null name is the key's default value.
[[nodiscard]] LSTATUS TryOpenKey(HKEY root, const std::wstring& path, REGSAM access, UniqueRegistryKey& key);
// disposition, when given, receives REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY.
[[nodiscard]] LSTATUS TryCreateKey(HKEY root, const std::wstring& path, REGSAM access, UniqueRegistryKey& key,
                                   DWORD* disposition = nullptr);
[[nodiscard]] LSTATUS TrySetValue(HKEY key, const wchar_t* name, DWORD type, const BYTE* data, DWORD size);
[[nodiscard]] LSTATUS TryDeleteValue(HKEY key, const wchar_t* name);

struct KeyCounts {
    DWORD subKeys = 0;
    DWORD values = 0;
};
[[nodiscard]] KeyCounts QueryKeyCounts(HKEY key);
// Deletes one sub-key that has no sub-keys of its own; no error when it does not exist. An empty
// name (which Windows takes for the parent itself) is an ArgumentError.
void DeleteEmptySubKey(HKEY parent, const std::wstring& name);

// The path without its last key name; none for a key directly below the root (no backslash, or
// only a leading one).
[[nodiscard]] std::optional<std::wstring> ParentKeyPath(std::wstring_view path);

[[nodiscard]] std::wstring ExpandEnvironmentText(const std::wstring& text);

}  // namespace Fenwix::Launcher::Win32::Registry
