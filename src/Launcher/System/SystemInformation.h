#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Launcher/Reports/BrowserInfo.h"

// Facts about the computer. Each is worked out at its first request and kept for the rest of the
// process, a failed attempt included; nothing here raises to the caller. A fact that cannot be read
// is "unknown" (the Office version: none; the browsers: an empty list), and an unexpected error is
// logged once as a warning.
namespace Fenwix::Launcher::System::SystemInformation {

// PROCESSOR_ARCHITECTURE of the machine's environment, for example "AMD64".
[[nodiscard]] std::wstring GetWindowsArchitecture();
// Major, minor and build joined by full stops, for example "10.0.26100".
[[nodiscard]] std::wstring GetWindowsVersion();
// The user's locale name, for example "en-US".
[[nodiscard]] std::wstring GetSystemLanguage();
// The program's four-part version from its version resource.
[[nodiscard]] std::wstring GetLauncherVersion();
// The machine's MachineGuid.
[[nodiscard]] std::wstring GetDeviceId();
// Chrome, Edge and Firefox, those installed, in this order. The list is the cached one itself.
[[nodiscard]] const std::vector<Reports::BrowserInfo>& GetInstalledBrowsers();
[[nodiscard]] std::optional<std::wstring> GetOffice365Version();

// The ProgId the user chose for http links, read anew at each call; none when not set or unreadable.
[[nodiscard]] std::optional<std::wstring> GetDefaultBrowserProgId();
// One browser from its App Paths entry; none when it is not installed or cannot be read.
[[nodiscard]] std::optional<Reports::BrowserInfo> DetectBrowser(const std::wstring& executableName,
                                                                const std::wstring& browserName,
                                                                const std::wstring& progIdPrefix,
                                                                const std::optional<std::wstring>& defaultProgId);

}  // namespace Fenwix::Launcher::System::SystemInformation
