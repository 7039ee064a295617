#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <vector>

#include "Launcher/Base/Errors.h"
#include "Launcher/Win32/Handles.h"
#include "Launcher/Win32/Privileges.h"

namespace Fenwix::Launcher::Win32 {
namespace {

// Whether the process token holds the privilege enabled; none when it does not hold it at all.
std::optional<bool> PrivilegeEnabled(const wchar_t* name) {
    UniqueHandle token;
    EXPECT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put()));
    LUID luid{};
    EXPECT_TRUE(::LookupPrivilegeValueW(nullptr, name, &luid));
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenPrivileges, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    EXPECT_TRUE(::GetTokenInformation(token.get(), TokenPrivileges, buffer.data(), size, &size));
    const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
    for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
        const LUID& held = privileges->Privileges[i].Luid;
        if (held.LowPart == luid.LowPart && held.HighPart == luid.HighPart) {
            return (privileges->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED) != 0;
        }
    }
    return std::nullopt;
}

// The real call: Wine gives an administrator's token the debug privilege, disabled.
TEST(EnabledPrivilege, EnablesThePrivilegeForItsLifeAndGivesBackTheFormerState) {
    ASSERT_EQ(PrivilegeEnabled(L"SeDebugPrivilege"), std::optional<bool>(false));
    {
        const EnabledPrivilege debug(L"SeDebugPrivilege");
        EXPECT_EQ(PrivilegeEnabled(L"SeDebugPrivilege"), std::optional<bool>(true));
        { const EnabledPrivilege again(L"SeDebugPrivilege"); }
        EXPECT_EQ(PrivilegeEnabled(L"SeDebugPrivilege"), std::optional<bool>(true))
            << "an enabled privilege is left enabled by a second holder";
    }
    EXPECT_EQ(PrivilegeEnabled(L"SeDebugPrivilege"), std::optional<bool>(false));
}

TEST(EnabledPrivilege, APrivilegeNobodyKnowsRaisesTheWindowsError) {
    try {
        const EnabledPrivilege unknown(L"SeNoSuchPrivilege");
        ADD_FAILURE() << "enabled an unknown privilege";
    } catch (const Base::WindowsError& error) {
        EXPECT_EQ(error.ErrorCode(), ERROR_NO_SUCH_PRIVILEGE);
    }
}

}  // namespace
}  // namespace Fenwix::Launcher::Win32
