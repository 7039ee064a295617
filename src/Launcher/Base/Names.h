#pragma once

#include <string_view>

namespace Fenwix::Launcher::Base::Names {

// The launcher's registry keys, below HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE (64-bit view).
inline constexpr wchar_t VendorKey[] = L"SOFTWARE\\Fenwix";
inline constexpr wchar_t ProductKey[] = L"SOFTWARE\\Fenwix\\Launcher";
inline constexpr wchar_t PackagesKey[] = L"SOFTWARE\\Fenwix\\Launcher\\Packages";

// The launcher's folders below a known folder: <known folder>\Fenwix\Launcher.
inline constexpr wchar_t VendorFolder[] = L"Fenwix";
inline constexpr wchar_t ProductFolder[] = L"Launcher";
inline constexpr wchar_t ExecutableFileName[] = L"Fenwix.Launcher.exe";

// The executable's name (without extension) that selects uninstall mode, and the arguments that
// select the other modes; the uninstaller starts its elevated copy with the last one.
inline constexpr wchar_t UninstallExecutableName[] = L"Uninstall";
inline constexpr wchar_t UpdateArgument[] = L"--update";
inline constexpr wchar_t StartForUsersArgument[] = L"--start-for-users";
inline constexpr wchar_t VirtualizedUninstallArgument[] = L"--virtualized-uninstall";

// The update service's address when the ApiBaseUri setting does not exist, for the service client
// and the telemetry reports alike.
inline constexpr std::wstring_view DefaultApiBaseUri = L"https://updates.fenwix.com";

// The product token that opens the User-Agent header: "Fenwix-Launcher/<version> (...)".
inline constexpr wchar_t UserAgentProduct[] = L"Fenwix-Launcher";

// Kernel objects shared with other processes: one normal-mode launcher per Windows session, and one
// event per package while an in-place update runs (the prefix followed by the package id).
inline constexpr wchar_t LauncherMutexName[] = L"Local\\FenwixLauncher";
inline constexpr wchar_t UpdateInProgressEventPrefix[] = L"Fenwix-Launcher-UpdateInProgress-";

}  // namespace Fenwix::Launcher::Base::Names
