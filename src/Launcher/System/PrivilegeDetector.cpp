#include "Launcher/System/PrivilegeDetector.h"

#include <windows.h>

#include <utility>
#include <vector>

#include "Launcher/Win32/Handles.h"
#include "Launcher/Win32/Privileges.h"

namespace Fenwix::Launcher::System::PrivilegeDetector {
namespace {

// The thread's impersonation token when it impersonates, else the process token.
Win32::UniqueHandle OpenCurrentToken() {
    Win32::UniqueHandle token;
    if (::OpenThreadToken(::GetCurrentThread(), MAXIMUM_ALLOWED, TRUE, token.put())) {
        return token;
    }
    if (::OpenProcessToken(::GetCurrentProcess(), MAXIMUM_ALLOWED, token.put())) {
        return token;
    }
    return {};
}

// Only the first subAuthorityCount values enter the SID: one gives S-1-5-18 for LocalSystem, two
// give S-1-5-32-544 for Administrators. An empty result marks failure and must be tested before
// use.
Win32::UniqueSid CreateWellKnownSid(BYTE subAuthorityCount, DWORD first, DWORD second = 0) {
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    Win32::UniqueSid sid;
    if (!::AllocateAndInitializeSid(&ntAuthority, subAuthorityCount, first, second, 0, 0, 0, 0, 0, 0, sid.put())) {
        return {};
    }
    return sid;
}

const Win32::UniqueSid& LocalSystemSid() {
    static const Win32::UniqueSid sid = CreateWellKnownSid(1, SECURITY_LOCAL_SYSTEM_RID);
    return sid;
}

bool IsMember(HANDLE token, PSID group) {
    BOOL isMember = FALSE;
    return ::CheckTokenMembership(token, group, &isMember) && isMember;
}

bool IsImpersonationToken(HANDLE token) {
    TOKEN_TYPE type{};
    DWORD returned = 0;
    return ::GetTokenInformation(token, TokenType, &type, sizeof(type), &returned) && type == TokenImpersonation;
}

}  // namespace

bool IsRunningAsAdministrator() {
    const Win32::UniqueHandle token = OpenCurrentToken();
    if (!token) {
        return false;
    }
    const Win32::UniqueSid administrators = CreateWellKnownSid(2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS);
    if (!administrators) {
        return false;
    }
    HANDLE tokenToTest = token.get();
    Win32::UniqueHandle impersonation;
    if (!IsImpersonationToken(token.get())) {
        if (!::DuplicateTokenEx(token.get(), TOKEN_QUERY, nullptr, SecurityIdentification, TokenImpersonation,
                                impersonation.put())) {
            return false;
        }
        tokenToTest = impersonation.get();
    }
    return FENWIX_SEAM_OR(AdministratorsMembershipSeam, IsMember)(tokenToTest, administrators.get());
}

bool IsRunningAsSystem() {
    const Win32::UniqueSid& system = LocalSystemSid();
    const Win32::UniqueHandle token = OpenCurrentToken();
    if (!system || !token) {
        return false;
    }
    const std::optional<std::vector<BYTE>> information = Win32::ReadTokenInformation(token.get(), TokenUser);
    if (!information || information->size() < sizeof(TOKEN_USER)) {
        return false;
    }
    const auto* user = reinterpret_cast<const TOKEN_USER*>(information->data());
    return user->User.Sid != nullptr && ::EqualSid(user->User.Sid, system.get());
}

}  // namespace Fenwix::Launcher::System::PrivilegeDetector
