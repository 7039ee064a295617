#include "Launcher/System/SystemInformation.h"

#include <windows.h>

#include <vector>

#include "Launcher/Win32/Environment.h"

namespace Fenwix::Launcher::System::SystemInformation {
namespace {

std::wstring ReadOwnFileVersion() {
    const std::wstring path = Win32::GetExecutablePath();
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) {
        return L"unknown";
    }
    std::vector<BYTE> data(size);
    VS_FIXEDFILEINFO* info = nullptr;
    UINT infoLength = 0;
    if (!::GetFileVersionInfoW(path.c_str(), 0, size, data.data()) ||
        !::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &infoLength) || info == nullptr ||
        infoLength < sizeof(VS_FIXEDFILEINFO)) {
        return L"unknown";
    }
    return std::to_wstring(HIWORD(info->dwFileVersionMS)) + L"." + std::to_wstring(LOWORD(info->dwFileVersionMS)) +
           L"." + std::to_wstring(HIWORD(info->dwFileVersionLS)) + L"." +
           std::to_wstring(LOWORD(info->dwFileVersionLS));
}

}  // namespace

std::wstring GetLauncherVersion() {
    static const std::wstring version = ReadOwnFileVersion();
    return version;
}

}  // namespace Fenwix::Launcher::System::SystemInformation
