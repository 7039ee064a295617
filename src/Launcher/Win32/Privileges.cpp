#include "Launcher/Win32/Privileges.h"

#include <windows.h>

#include <utility>

#include "Launcher/Base/Win32ContextException.h"
#include "Launcher/Win32/GrowingBuffer.h"
#include "Launcher/Win32/Handles.h"

namespace Fenwix::Launcher::Win32 {
namespace {

// True when the call changed the privilege's state.
bool AdjustOwnPrivilege(const std::wstring& name, bool enable) {
    UniqueHandle token;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.put())) {
        Base::ThrowLastError(L"Failed to open the process token");
    }
    TOKEN_PRIVILEGES wanted{};
    wanted.PrivilegeCount = 1;
    wanted.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
    if (!::LookupPrivilegeValueW(nullptr, name.c_str(), &wanted.Privileges[0].Luid)) {
        Base::ThrowLastError(L"Failed to look up the privilege " + name);
    }
    TOKEN_PRIVILEGES previous{};
    DWORD previousSize = sizeof(previous);
    if (!::AdjustTokenPrivileges(token.get(), FALSE, &wanted, sizeof(previous), &previous, &previousSize)) {
        Base::ThrowLastError(L"Failed to change the privilege " + name);
    }
    // Success with ERROR_NOT_ALL_ASSIGNED: the token does not hold the privilege at all.
    if (const DWORD error = ::GetLastError(); error != ERROR_SUCCESS) {
        Base::ThrowWin32Error(static_cast<std::int32_t>(error), L"Failed to change the privilege " + name);
    }
    // Some systems report a privilege whose state did not change as well: it changed only when it was
    // disabled before.
    return enable && previous.PrivilegeCount > 0 && (previous.Privileges[0].Attributes & SE_PRIVILEGE_ENABLED) == 0;
}

bool Adjust(const std::wstring& name, bool enable) {
    return FENWIX_SEAM_OR(PrivilegeAdjustmentSeam, AdjustOwnPrivilege)(name, enable);
}

}  // namespace

EnabledPrivilege::EnabledPrivilege(std::wstring_view name) : name_(name) { restore_ = Adjust(name_, true); }

EnabledPrivilege::~EnabledPrivilege() {
    if (!restore_) {
        return;
    }
    try {
        (void)Adjust(name_, false);
    } catch (...) {
        // The privilege stays enabled; nothing more can be done about it here.
    }
}

std::optional<std::vector<BYTE>> ReadTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
    // A user's groups can run to a few kilobytes; no class comes near the bound.
    constexpr BufferBounds bounds{256, 1024 * 1024, 8};
    return ReadGrowing<std::vector<BYTE>>(
               [&](BYTE* buffer, std::size_t capacity) {
                   DWORD size = 0;
                   if (::GetTokenInformation(token, kind, buffer, static_cast<DWORD>(capacity), &size)) {
                       return BufferAnswer::Filled(size);
                   }
                   const DWORD error = ::GetLastError();
                   return error == ERROR_INSUFFICIENT_BUFFER ? BufferAnswer::TooSmall(size)
                                                             : BufferAnswer::Failed(error);
               },
               bounds)
        .data;
}

}  // namespace Fenwix::Launcher::Win32
