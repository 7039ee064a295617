#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Launcher/Base/Seam.h"

namespace Fenwix::Launcher::Win32 {

// Enables one privilege of the process's own token for the life of the object, then gives it back the
// state it had. Programs started meanwhile get a copy of the token and so hold it too. A privilege that
// was enabled already is left as it is. A token without the privilege (a user without administrator
// rights) or a failed call raises Win32ContextException.
class EnabledPrivilege {
public:
    explicit EnabledPrivilege(std::wstring_view name);
    ~EnabledPrivilege();
    EnabledPrivilege(const EnabledPrivilege&) = delete;
    EnabledPrivilege& operator=(const EnabledPrivilege&) = delete;

private:
    std::wstring name_;
    bool restore_ = false;
};

// The token's information of one class (TOKEN_USER, TOKEN_GROUPS and so on), read whole; none when
// the call fails.
[[nodiscard]] std::optional<std::vector<BYTE>> ReadTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind);

// Stands in for the change of the process token: called with the privilege's name and true to enable
// it (answering whether that changed its state), false to disable it again. Wine shows one session and
// one user only, so tests watch the call here.
FENWIX_SEAM(PrivilegeAdjustmentSeam, bool(const std::wstring& name, bool enable));

}  // namespace Fenwix::Launcher::Win32
