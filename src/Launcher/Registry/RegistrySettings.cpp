#include "Launcher/Registry/RegistrySettings.h"

#include <algorithm>
#include <exception>
#include <type_traits>
#include <utility>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/Names.h"
#include "Launcher/Base/Text.h"
#include "Launcher/Base/Win32ContextException.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/Registry.h"

namespace Fenwix::Launcher::Registry::RegistrySettings {
namespace {

using Models::InstalledPackage;

// These strings are built during static initialization, so code that runs in another source file's
// static initializers must not rely on them.
const std::wstring kRootKey = Base::Names::VendorKey;
const std::wstring kPackagesKey = Base::Names::PackagesKey;

// The Windows error stays nested inside the kind the callers expect.
template <class Operation>
auto TranslateFailures(Operation&& operation) -> decltype(operation()) {
    try {
        return operation();
    } catch (const Base::Win32ContextException& error) {
        // Access denied gets its own type so that callers can tell missing rights from other
        // failures. Exceptions of other types pass through unchanged.
        if (error.ErrorCode() == ERROR_ACCESS_DENIED) {
            std::throw_with_nested(Base::SecurityError(L"Requested registry access is not allowed"));
        }
        std::throw_with_nested(Base::IoError(error.Context()));
    }
}

std::wstring HiveName(HKEY hive) {
    if (hive == HKEY_LOCAL_MACHINE) {
        return L"HKEY_LOCAL_MACHINE";
    }
    return hive == HKEY_CURRENT_USER ? L"HKEY_CURRENT_USER" : L"the registry";
}

// A local static is built on first use, so it exists whenever a read or SetMalformedValueReport
// asks for it. Replacing the report takes no lock, so it belongs at startup, before other threads
// read settings.
MalformedValueReport& HandedInReport() {
    static MalformedValueReport report;
    return report;
}

// A text holding a NUL would be cut short by every reader that stops there, so that the value logged
// and the value used differ: it counts as a value of the wrong type.
std::optional<std::wstring> ReadText(HKEY hive, HKEY key, const std::wstring& keyPath, const std::wstring& name) {
    const auto value = Win32::Registry::QueryValue(key, name);
    if (!value) {
        return std::nullopt;
    }
    if (Win32::Registry::HoldsInnerNul(*value)) {
        // With no report handed in, the value is dropped silently. The message gives the value's
        // name and place but not its text.
        if (const MalformedValueReport& report = HandedInReport()) {
            report(L"Ignoring registry value '" + name + L"' of '" + HiveName(hive) + L"\\" + keyPath +
                   L"': its text holds a NUL character");
        }
        return std::nullopt;
    }
    return Win32::Registry::ToString(*value);
}

// The type is chosen at compile time, and anything but the two supported ones fails to compile.
// The hive and key path serve only the report ReadText may make.
template <class T>
std::optional<T> ReadValue(HKEY hive, HKEY key, const std::wstring& keyPath, const std::wstring& name) {
    if constexpr (std::is_same_v<T, std::int32_t>) {
        return Win32::Registry::ReadDword(key, name);
    } else {
        static_assert(std::is_same_v<T, std::wstring>, "settings are integers or strings");
        return ReadText(hive, key, keyPath, name);
    }
}

// "UserId" becomes "Launcher\UserId", which GetValue splits again into the Launcher key below the
// root and the value UserId.
template <class T>
std::optional<T> ReadLauncherSetting(const std::wstring& name, std::optional<HKEY> hive = std::nullopt) {
    return GetValue<T>(L"Launcher\\" + name, hive);
}

// Any number but 0 is on, so 2 and -1 count too. The absent argument decides only when there is no
// value: a stored 0 is off even where the default is on.
bool IsOn(const std::optional<std::int32_t>& value, bool absent) { return value ? *value != 0 : absent; }

// Worked out anew on each call, so an operation with several accesses asks once and keeps the
// result, which holds it to one hive.
HKEY PackagesHive() { return VirtualizedMode() ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

// Guards writes and deletes alike. UnregisterPackage removes the whole tree at the returned path,
// so a wrong id could take other packages with it.
std::wstring PackageKey(const std::wstring& packageId) {
    // An empty id or one with a separator would name the Packages key itself or another key.
    if (packageId.empty() || packageId.find(L'\\') != std::wstring::npos) {
        throw Base::ArgumentError(L"Invalid package id '" + packageId + L"'");
    }
    return kPackagesKey + L"\\" + packageId;
}

std::vector<std::wstring> GetSubKeyNames(HKEY hive, const std::wstring& keyPath) {
    return TranslateFailures([&] {
        // A missing key gives an empty list and not an error, which is the normal state before the
        // first package is registered.
        const auto key = Win32::Registry::OpenKey(hive, keyPath);
        return key ? Win32::Registry::EnumerateSubKeys(key.get()) : std::vector<std::wstring>{};
    });
}

void DeleteKey(HKEY hive, const std::wstring& keyPath) {
    TranslateFailures([&] { Win32::Registry::DeleteTree(hive, keyPath); });
}

InstalledPackage ReadPackage(HKEY hive, const std::wstring& packageId) {
    // Built without PackageKey's check, because the id comes from enumerating subkeys, and a key
    // name cannot hold a backslash.
    const std::wstring key = kPackagesKey + L"\\" + packageId;
    // Each field opens the key anew, so the record is no snapshot: if the key is removed during
    // the reads, the remaining fields come back empty.
    const auto text = [&](const wchar_t* name) { return ReadFromRegistry<std::wstring>(hive, key, name); };
    InstalledPackage package;
    package.PackageId = packageId;
    package.Version = text(L"Version");
    package.InstallDirectory = text(L"InstallDirectory");
    package.ManifestHash = text(L"ManifestHash");
    package.Launch = text(L"Launch");
    package.Uninstall = text(L"Uninstall");
    package.StartMenuName = text(L"StartMenuName");
    package.AutoStart = IsOn(ReadFromRegistry<std::int32_t>(hive, key, L"AutoStart"), true);
    package.ShutdownEvent = text(L"ShutdownEvent");
    return package;
}

}  // namespace

void SetMalformedValueReport(MalformedValueReport report) { HandedInReport() = std::move(report); }

template <class T>
std::optional<T> ReadFromRegistry(HKEY hive, const std::wstring& keyPath, const std::wstring& valueName) {
    // The return type is spelled out because the two returns, nullopt and an optional, would not
    // deduce to one type.
    return TranslateFailures([&]() -> std::optional<T> {
        const auto key = Win32::Registry::OpenKey(hive, keyPath);
        if (!key) {
            return std::nullopt;
        }
        return ReadValue<T>(hive, key.get(), keyPath, valueName);
    });
}

// The last backslash divides key from value: "A\B\C" reads value C of the key A\B below the root,
// and a path without a backslash reads a value of the root key itself.
template <class T>
std::optional<T> GetValue(const std::wstring& path, std::optional<HKEY> hive) {
    const std::size_t separator = path.find_last_of(L'\\');
    const std::wstring key = separator == std::wstring::npos ? kRootKey : kRootKey + L"\\" + path.substr(0, separator);
    const std::wstring name = separator == std::wstring::npos ? path : path.substr(separator + 1);
    if (hive) {
        return ReadFromRegistry<T>(*hive, key, name);
    }
    // Presence decides, not content: a user's 0 or empty string hides the machine's value. A text
    // rejected for an inner NUL counts as absent and the search goes on, while a failed read
    // throws and ends it.
    if (auto value = ReadFromRegistry<T>(HKEY_CURRENT_USER, key, name)) {
        return value;
    }
    return ReadFromRegistry<T>(HKEY_LOCAL_MACHINE, key, name);
}

// The templates are defined in this source file, so other files can link only against the types
// instantiated here. A further type needs its lines here and a branch in ReadValue.
template std::optional<std::int32_t> GetValue<std::int32_t>(const std::wstring&, std::optional<HKEY>);
template std::optional<std::wstring> GetValue<std::wstring>(const std::wstring&, std::optional<HKEY>);
template std::optional<std::int32_t> ReadFromRegistry<std::int32_t>(HKEY, const std::wstring&, const std::wstring&);
template std::optional<std::wstring> ReadFromRegistry<std::wstring>(HKEY, const std::wstring&, const std::wstring&);

void SetValue(HKEY hive, const std::wstring& keyPath, const std::wstring& valueName, std::int32_t value) {
    TranslateFailures([&] {
        const auto key = Win32::Registry::CreateKey(hive, keyPath);
        Win32::Registry::WriteDword(key.get(), valueName, value);
    });
}

// A plain std::wstring converts to the optional, so required texts come through here as well.
void SetValue(HKEY hive, const std::wstring& keyPath, const std::wstring& valueName,
              const std::optional<std::wstring>& value) {
    // Checked before the key is created, so a refused call leaves no empty key behind.
    if (!value) {
        throw Base::ArgumentError(L"Value cannot be null (value '" + valueName + L"')");
    }
    TranslateFailures([&] {
        const auto key = Win32::Registry::CreateKey(hive, keyPath);
        Win32::Registry::WriteString(key.get(), valueName, *value);
    });
}

// In virtualized mode only the machine's value counts; otherwise the empty hive makes GetValue try
// the user first and then the machine.
std::optional<std::wstring> CustomerId() {
    const std::optional<HKEY> hive = VirtualizedMode() ? std::optional<HKEY>(HKEY_LOCAL_MACHINE) : std::nullopt;
    return ReadLauncherSetting<std::wstring>(L"CustomerId", hive);
}

// Bound to the user's hive, so a value under the local machine is ignored.
std::optional<std::wstring> UserId() { return ReadLauncherSetting<std::wstring>(L"UserId", HKEY_CURRENT_USER); }

// 60 applies only when neither hive has the value. A stored number is returned as it is, so limits
// are up to the caller.
std::int32_t RefreshInterval() { return ReadLauncherSetting<std::int32_t>(L"RefreshInterval").value_or(60); }

// The argument is tested first and must match exactly, including case. It makes an uninstall run
// count as virtualized even when the registry value is missing or 0.
bool VirtualizedMode() {
    const auto arguments = Win32::GetCommandLineArguments();
    if (std::find(arguments.begin(), arguments.end(), Base::Names::VirtualizedUninstallArgument) != arguments.end()) {
        return true;
    }
    return IsOn(ReadLauncherSetting<std::int32_t>(L"VirtualizedMode", HKEY_LOCAL_MACHINE), false);
}

// Naming the hive turns off the search order of GetValue: a value in the current user's hive has
// no effect.
std::optional<std::wstring> DownloadBaseUri() {
    return ReadLauncherSetting<std::wstring>(L"DownloadBaseUri", HKEY_LOCAL_MACHINE);
}

std::optional<std::wstring> ApiBaseUri() {
    return ReadLauncherSetting<std::wstring>(L"ApiBaseUri", HKEY_LOCAL_MACHINE);
}

bool SendInstalledVersions() { return IsOn(ReadLauncherSetting<std::int32_t>(L"SendInstalledVersions"), true); }

bool DisableStartForUsers() {
    return IsOn(ReadLauncherSetting<std::int32_t>(L"DisableStartForUsers", HKEY_LOCAL_MACHINE), false);
}

bool UsePowerShellShortcuts() {
    return IsOn(ReadLauncherSetting<std::int32_t>(L"UsePowerShellShortcuts", HKEY_LOCAL_MACHINE), false);
}

std::vector<InstalledPackage> GetInstalledPackages() {
    const HKEY hive = PackagesHive();
    std::vector<InstalledPackage> packages;
    // One failed read throws and gives up the whole list, so callers never get a partial one.
    for (const auto& name : GetSubKeyNames(hive, kPackagesKey)) {
        packages.push_back(ReadPackage(hive, name));
    }
    return packages;
}

std::optional<InstalledPackage> FindInstalledPackage(const std::wstring& packageId) {
    for (auto& package : GetInstalledPackages()) {
        if (package.PackageId.has_value() && Base::Text::EqualsIgnoreCase(*package.PackageId, packageId)) {
            return package;
        }
    }
    return std::nullopt;
}

void RegisterPackage(const std::wstring& packageId, const std::wstring& version, const std::wstring& installDirectory,
                     const std::wstring& manifestHash, const std::wstring& launch, const std::wstring& uninstall,
                     const std::optional<std::wstring>& startMenuName, bool autoStart,
                     const std::optional<std::wstring>& shutdownEvent) {
    const HKEY hive = PackagesHive();
    // An invalid id throws here, before the first value is written.
    const std::wstring key = PackageKey(packageId);
    SetValue(hive, key, L"Version", version);
    SetValue(hive, key, L"InstallDirectory", installDirectory);
    SetValue(hive, key, L"ManifestHash", manifestHash);
    SetValue(hive, key, L"Launch", launch);
    SetValue(hive, key, L"Uninstall", uninstall);
    SetValue(hive, key, L"AutoStart", autoStart ? 1 : 0);
    // SetValue refuses a missing text with ArgumentError, so the optional ones are written only
    // when they hold something.
    if (Base::Text::HasText(startMenuName)) {
        SetValue(hive, key, L"StartMenuName", startMenuName);
    }
    if (Base::Text::HasText(shutdownEvent)) {
        SetValue(hive, key, L"ShutdownEvent", shutdownEvent);
    }
}

void UnregisterPackage(const std::wstring& packageId) { DeleteKey(PackagesHive(), PackageKey(packageId)); }

// Removes the records of all packages in the hive now in use; the other hive is left alone.
void DeletePackagesRegistryKey() { DeleteKey(PackagesHive(), kPackagesKey); }

}  // namespace Fenwix::Launcher::Registry::RegistrySettings
