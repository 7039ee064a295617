#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Launcher/Models/InstalledPackage.h"

namespace Fenwix::Launcher::Registry::RegistrySettings {

// The launcher's settings and package registrations under "SOFTWARE\Fenwix", always in the 64-bit
// view. Nothing is cached: every call reads the registry again. Access denied reaches the caller as
// SecurityError, any other registry failure as IoError (the Windows error nested inside); missing
// keys and values are no failure.

// A value kind of GetValue and ReadFromRegistry: std::int32_t (REG_DWORD only) or std::wstring
// (REG_SZ, or REG_EXPAND_SZ expanded). A value of another type counts as absent, and so does a text
// holding a NUL character before its end, which is also reported (below).

// Where a text value holding a NUL is reported, with a message naming the value; Program::Main hands
// in the logger's warning before the first read. Without one the value only counts as absent.
using MalformedValueReport = std::function<void(const std::wstring& message)>;
void SetMalformedValueReport(MalformedValueReport report);

// path is relative to "SOFTWARE\Fenwix": the part before its last backslash names the sub-key, the
// rest the value. Without a hive: HKCU, then HKLM when HKCU has no value of that kind.
template <class T>
[[nodiscard]] std::optional<T> GetValue(const std::wstring& path, std::optional<HKEY> hive = std::nullopt);
// One hive only; keyPath is the full path below the hive's root.
template <class T>
[[nodiscard]] std::optional<T> ReadFromRegistry(HKEY hive, const std::wstring& keyPath, const std::wstring& valueName);

// Creates the key when missing and writes one value (REG_DWORD or REG_SZ); a missing string is an
// ArgumentError.
void SetValue(HKEY hive, const std::wstring& keyPath, const std::wstring& valueName, std::int32_t value);
void SetValue(HKEY hive, const std::wstring& keyPath, const std::wstring& valueName,
              const std::optional<std::wstring>& value);

// Settings of "SOFTWARE\Fenwix\Launcher".
[[nodiscard]] std::optional<std::wstring> CustomerId();
[[nodiscard]] std::optional<std::wstring> UserId();
[[nodiscard]] std::int32_t RefreshInterval();
[[nodiscard]] bool VirtualizedMode();
[[nodiscard]] std::optional<std::wstring> DownloadBaseUri();
[[nodiscard]] std::optional<std::wstring> ApiBaseUri();
[[nodiscard]] bool SendInstalledVersions();
[[nodiscard]] bool DisableStartForUsers();
[[nodiscard]] bool UsePowerShellShortcuts();

// Package registrations under "SOFTWARE\Fenwix\Launcher\Packages" of HKLM when VirtualizedMode is
// on, otherwise of HKCU. Listed in the order the registry gives the keys.
[[nodiscard]] std::vector<Models::InstalledPackage> GetInstalledPackages();
// The first registration with that id, ignoring case.
[[nodiscard]] std::optional<Models::InstalledPackage> FindInstalledPackage(const std::wstring& packageId);
// Writes the values one by one; an empty or missing start-menu name or shutdown event is not
// written, so an earlier registration's value stays.
void RegisterPackage(const std::wstring& packageId, const std::wstring& version, const std::wstring& installDirectory,
                     const std::wstring& manifestHash, const std::wstring& launch, const std::wstring& uninstall,
                     const std::optional<std::wstring>& startMenuName, bool autoStart,
                     const std::optional<std::wstring>& shutdownEvent);
void UnregisterPackage(const std::wstring& packageId);
void DeletePackagesRegistryKey();

}  // namespace Fenwix::Launcher::Registry::RegistrySettings
