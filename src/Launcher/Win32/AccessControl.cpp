#include "Launcher/Win32/AccessControl.h"

#include <aclapi.h>
#include <sddl.h>

#include "Launcher/Base/Win32ContextException.h"

namespace Fenwix::Launcher::Win32::AccessControl {
namespace {

UniqueLocalMemory SidFromText(const std::wstring& sidText) {
    PSID sid = nullptr;
    if (!::ConvertStringSidToSidW(sidText.c_str(), &sid)) {
        Base::ThrowLastError(L"Failed to read the security identifier '" + sidText + L"'");
    }
    return UniqueLocalMemory(sid);
}

}  // namespace

DirectoryAccessList ReadDirectoryAccessList(const std::wstring& path) {
    DirectoryAccessList list;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD status = ::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                                 nullptr, &list.dacl, nullptr, &descriptor);
    list.descriptor.reset(descriptor);
    Base::ThrowIfFailed(static_cast<long>(status), L"Failed to read the access list of '" + path + L"'");
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!::GetSecurityDescriptorControl(descriptor, &control, &revision)) {
        Base::ThrowLastError(L"Failed to read the access list of '" + path + L"'");
    }
    list.isProtected = (control & SE_DACL_PROTECTED) != 0;
    return list;
}

UniqueLocalMemory AddAllowEntry(const ACL* existing, const std::wstring& sidText, DWORD accessMask,
                                DWORD inheritance) {
    const UniqueLocalMemory sid = SidFromText(sidText);
    EXPLICIT_ACCESS_W access{};
    access.grfAccessPermissions = accessMask;
    access.grfAccessMode = GRANT_ACCESS;
    access.grfInheritance = inheritance;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    access.Trustee.ptstrName = static_cast<LPWSTR>(sid.get());
    PACL result = nullptr;
    const DWORD status = ::SetEntriesInAclW(1, &access, const_cast<PACL>(existing), &result);
    UniqueLocalMemory owned(result);
    Base::ThrowIfFailed(static_cast<long>(status), L"Failed to add an access entry for '" + sidText + L"'");
    return owned;
}

void WriteDirectoryAccessList(const std::wstring& path, const ACL* dacl, bool isProtected) {
    std::wstring writable = path;
    const SECURITY_INFORMATION information =
        DACL_SECURITY_INFORMATION |
        (isProtected ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
    const DWORD status = ::SetNamedSecurityInfoW(writable.data(), SE_FILE_OBJECT, information, nullptr, nullptr,
                                                 const_cast<PACL>(dacl), nullptr);
    Base::ThrowIfFailed(static_cast<long>(status), L"Failed to write the access list of '" + path + L"'");
}

}  // namespace Fenwix::Launcher::Win32::AccessControl
