#include "Launcher/System/SystemInformation.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <string_view>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/ExceptionExtensions.h"
#include "Launcher/Base/Text.h"
#include "Launcher/Logging/Logger.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/Registry.h"
#include "Launcher/Win32/Version.h"

namespace Fenwix::Launcher::System::SystemInformation {
namespace {

namespace Registry = Win32::Registry;

constexpr std::wstring_view kUnknown = L"unknown";

constexpr wchar_t kEnvironmentKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
constexpr wchar_t kCurrentVersionKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr wchar_t kInternationalKey[] = L"Control Panel\\International";
constexpr wchar_t kCryptographyKey[] = L"SOFTWARE\\Microsoft\\Cryptography";
constexpr wchar_t kUserChoiceKey[] =
    L"Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\http\\UserChoice";
// Ends in a backslash because DetectBrowser appends the executable name directly, giving for
// example a key that ends in "App Paths\chrome.exe".
constexpr wchar_t kAppPathsKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
constexpr wchar_t kClickToRunKey[] = L"SOFTWARE\\Microsoft\\Office\\ClickToRun\\Configuration";
constexpr wchar_t kOfficeProductVersionKey[] = L"SOFTWARE\\Microsoft\\Office\\16.0\\Common\\ProductVersion";

// Links an App Paths entry to the display name and to the start of the ProgId that marks the
// browser as the default. Only a prefix is kept because a ProgId can carry a suffix, as those of
// Firefox do.
struct BrowserRow {
    const wchar_t* executable;
    const wchar_t* name;
    const wchar_t* progIdPrefix;
};
constexpr std::array<BrowserRow, 3> kBrowsers = {{
    {L"chrome.exe", L"Chrome", L"ChromeHTML"},
    {L"msedge.exe", L"Edge", L"MSEdgeHTM"},
    {L"firefox.exe", L"Firefox", L"FirefoxURL"},
}};

// Version resources that do not list their translation correctly usually carry one of these.
constexpr wchar_t kDefaultTranslation[] = L"040904E4";
constexpr std::array<std::wstring_view, 3> kFallbackTranslations = {L"040904B0", L"040904E4", L"04090000"};

// A value worked out once and published for the rest of the process. A reader on any thread sees
// either nothing or a complete value. Published values are never freed: callers on other threads
// may keep references to them until the process ends.
template <class T>
class CachedFact {
public:
    [[nodiscard]] const T* Find() const noexcept { return value_.load(std::memory_order_acquire); }

    // When another thread published first, its value stays and is returned.
    const T& Publish(T value) {
        // The value is complete on the heap before its pointer becomes visible; the release half
        // of the exchange pairs with the acquire load in Find.
        auto candidate = std::make_unique<const T>(std::move(value));
        const T* published = nullptr;
        if (value_.compare_exchange_strong(published, candidate.get(), std::memory_order_acq_rel,
                                           std::memory_order_acquire)) {
            // Ownership passes to the atomic pointer here; without release() the unique_ptr would
            // free a value that readers now use.
            return *candidate.release();
        }
        // The failed exchange has written the winner's pointer into published, and the losing
        // candidate is freed on return.
        return *published;
    }

private:
    std::atomic<const T*> value_{nullptr};
};

constinit CachedFact<std::wstring> architecture;
constinit CachedFact<std::wstring> windowsVersion;
constinit CachedFact<std::wstring> launcherVersion;
constinit CachedFact<std::wstring> deviceId;
constinit CachedFact<std::wstring> language;
constinit CachedFact<std::vector<Reports::BrowserInfo>> browsers;
// The optional is a result of its own: a stored nullopt means that no Office version was found,
// while a null pointer in the slot means that no result has been published yet.
constinit CachedFact<std::optional<std::wstring>> officeVersion;

// The cached value, else the work's result, else (when the work fails) the fallback after a warning.
template <class T, class Work>
const T& WorkOutOnce(CachedFact<T>& fact, std::wstring_view warningPrefix, const T& fallback, Work work) {
    // Two threads may both find the slot empty and both run the work, so the work must be harmless
    // to repeat; Publish settles on one value.
    if (const T* known = fact.Find()) {
        return *known;
    }
    try {
        return fact.Publish(work());
    } catch (...) {
        Logging::Logger::Warning(std::wstring(warningPrefix) + Base::ExceptionExtensions::CurrentMessage());
    }
    // Publishing the fallback stops later calls from trying the failed work again. Publish takes
    // it by value, so the returned reference points into the cache even when the caller passed a
    // temporary. If another thread succeeded in the meantime, its value is returned instead.
    return fact.Publish(fallback);
}

using Base::Text::IsBlank;

// A string value that is neither empty nor blank, as stored; none when the key or value is missing
// or the value is of another type.
std::optional<std::wstring> ReadText(HKEY root, const std::wstring& path, const std::wstring& name) {
    const auto key = Registry::OpenKey(root, path, KEY_READ);
    if (!key) {
        return std::nullopt;
    }
    auto text = Registry::ReadString(key.get(), name);
    if (!text || IsBlank(*text)) {
        return std::nullopt;
    }
    return text;
}

std::wstring TextFact(CachedFact<std::wstring>& fact, std::wstring_view warningPrefix, HKEY root, const wchar_t* path,
                      const wchar_t* name) {
    return WorkOutOnce(fact, warningPrefix, std::wstring(kUnknown),
                       [&] { return ReadText(root, path, name).value_or(std::wstring(kUnknown)); });
}

std::wstring ReadWindowsVersion() {
    const auto key = Registry::OpenKey(HKEY_LOCAL_MACHINE, kCurrentVersionKey, KEY_READ);
    if (!key) {
        return std::wstring(kUnknown);
    }
    const auto major = Registry::ReadDword(key.get(), L"CurrentMajorVersionNumber");
    const auto minor = Registry::ReadDword(key.get(), L"CurrentMinorVersionNumber");
    const auto build = Registry::ReadString(key.get(), L"CurrentBuildNumber");
    // One missing part makes the whole version unknown; no partial version is returned. The build
    // is stored as text while the other two are numbers, which the DWORD cast prints as unsigned.
    if (!major || !minor || !build || IsBlank(*build)) {
        return std::wstring(kUnknown);
    }
    return std::to_wstring(static_cast<DWORD>(*major)) + L"." + std::to_wstring(static_cast<DWORD>(*minor)) + L"." +
           *build;
}

// Uses the numeric fixed file information, not the FileVersion strings read for browsers, so no
// translation has to be chosen.
std::wstring ReadLauncherVersion() {
    const auto resource = Win32::Version::ReadVersionResource(Win32::GetExecutablePath());
    const auto info = resource ? Win32::Version::QueryFixedFileInfo(*resource) : std::nullopt;
    return info ? Win32::Version::FormatFileVersion(*info) : std::wstring(kUnknown);
}

std::optional<std::wstring> NonEmptyFileVersion(const std::vector<BYTE>& resource, std::wstring_view translation) {
    auto text = Win32::Version::QueryString(resource, translation, L"FileVersion");
    if (!text || text->empty()) {
        return std::nullopt;
    }
    return text;
}

// Tries the translation the resource lists first, then the fixed ones, and takes the first
// non-empty text. With none listed the order is 040904E4, 040904B0, 04090000, as 040904E4 is
// skipped the second time. When none of them yields text the result is an empty string, whereas
// ReadBrowserVersion answers "unknown" for a file without a version resource.
std::wstring FindFileVersionText(const std::vector<BYTE>& resource) {
    const std::wstring first = Win32::Version::QueryFirstTranslation(resource).value_or(kDefaultTranslation);
    if (auto text = NonEmptyFileVersion(resource, first)) {
        return *text;
    }
    for (const std::wstring_view translation : kFallbackTranslations) {
        if (translation == first) {
            continue;
        }
        if (auto text = NonEmptyFileVersion(resource, translation)) {
            return *text;
        }
    }
    return {};
}

std::wstring ReadBrowserVersion(const std::wstring& executablePath) {
    const auto resource = Win32::Version::ReadVersionResource(executablePath);
    return resource ? FindFileVersionText(*resource) : std::wstring(kUnknown);
}

std::vector<Reports::BrowserInfo> DetectInstalledBrowsers() {
    const auto defaultProgId = GetDefaultBrowserProgId();
    std::vector<Reports::BrowserInfo> found;
    for (const auto& row : kBrowsers) {
        if (auto browser = DetectBrowser(row.executable, row.name, row.progIdPrefix, defaultProgId)) {
            found.push_back(std::move(*browser));
        }
    }
    return found;
}

// The version reported by Click-to-Run takes precedence; the 16.0 ProductVersion key is asked only
// when that value is missing or blank. Finding neither is cached as none, without a warning.
std::optional<std::wstring> ReadOfficeVersion() {
    if (auto reported = ReadText(HKEY_LOCAL_MACHINE, kClickToRunKey, L"VersionToReport")) {
        return reported;
    }
    return ReadText(HKEY_LOCAL_MACHINE, kOfficeProductVersionKey, L"");
}

}  // namespace

std::wstring GetWindowsArchitecture() {
    return TextFact(architecture, L"Failed to detect Windows architecture: ", HKEY_LOCAL_MACHINE, kEnvironmentKey,
                    L"PROCESSOR_ARCHITECTURE");
}

std::wstring GetWindowsVersion() {
    return WorkOutOnce(windowsVersion, L"Failed to detect Windows version: ", std::wstring(kUnknown),
                       ReadWindowsVersion);
}

std::wstring GetSystemLanguage() {
    return TextFact(language, L"Failed to detect system language: ", HKEY_CURRENT_USER, kInternationalKey,
                    L"LocaleName");
}

std::wstring GetLauncherVersion() {
    return WorkOutOnce(launcherVersion, L"Failed to detect launcher version: ", std::wstring(kUnknown),
                       ReadLauncherVersion);
}

std::wstring GetDeviceId() {
    return TextFact(deviceId, L"Failed to detect device ID: ", HKEY_LOCAL_MACHINE, kCryptographyKey, L"MachineGuid");
}

const std::vector<Reports::BrowserInfo>& GetInstalledBrowsers() {
    return WorkOutOnce(browsers, L"Failed to detect installed browsers: ", std::vector<Reports::BrowserInfo>(),
                       DetectInstalledBrowsers);
}

std::optional<std::wstring> GetOffice365Version() {
    static const std::optional<std::wstring> none;
    return WorkOutOnce(officeVersion, L"Failed to detect Office 365 version: ", none, ReadOfficeVersion);
}

std::optional<std::wstring> GetDefaultBrowserProgId() {
    try {
        const auto key = Registry::OpenKey(HKEY_CURRENT_USER, kUserChoiceKey, KEY_READ);
        return key ? Registry::ReadString(key.get(), L"ProgId") : std::nullopt;
    } catch (...) {
        // No warning is logged here. DetectInstalledBrowsers still finds the browsers, only with
        // none marked as the default.
        return std::nullopt;
    }
}

std::optional<Reports::BrowserInfo> DetectBrowser(const std::wstring& executableName, const std::wstring& browserName,
                                                  const std::wstring& progIdPrefix,
                                                  const std::optional<std::wstring>& defaultProgId) {
    try {
        const auto path = ReadText(HKEY_LOCAL_MACHINE, kAppPathsKey + executableName, L"");
        if (!path || !Win32::FileExists(*path)) {
            return std::nullopt;
        }
        const bool isDefault = defaultProgId && Base::Text::StartsWithIgnoreCase(*defaultProgId, progIdPrefix);
        return Reports::BrowserInfo{browserName, ReadBrowserVersion(*path), isDefault};
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace Fenwix::Launcher::System::SystemInformation
