/*
 * Reads a folder's DACL, builds a copy of it extended by one allow entry, and writes a DACL back.
 * A caller reads first, passes the dacl pointer to AddAllowEntry, and hands the new list to
 * WriteDirectoryAccessList together with the isProtected value that was read. The read result has
 * to stay alive while its dacl is in use, because that pointer leads into the descriptor. Failed
 * system calls end in exceptions.
 */
#include "Launcher/Win32/AccessControl.h"

#include <aclapi.h>
#include <sddl.h>

#include <vector>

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
    // The descriptor gets its owner before the status is checked, so a throw below does not leak
    // it.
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

UniqueLocalMemory AddAllowEntry(const ACL* existing, const std::wstring& sidText, DWORD accessMask, DWORD inheritance) {
    const UniqueLocalMemory sid = SidFromText(sidText);
    ACL_SIZE_INFORMATION sizes{};
    if (existing != nullptr &&
        !::GetAclInformation(const_cast<ACL*>(existing), &sizes, sizeof(sizes), AclSizeInformation)) {
        Base::ThrowLastError(L"Failed to read an access list");
    }
    const DWORD revision = existing != nullptr ? existing->AclRevision : ACL_REVISION;
    // Room for the old entries plus one new one. The SidStart DWORD is part of the SID's own
    // length, so it is taken off once: without an existing list and with the 16-byte SID
    // S-1-5-32-545 this gives 8 + 12 - 4 + 16 = 32 bytes.
    const DWORD size = (existing != nullptr ? sizes.AclBytesInUse : sizeof(ACL)) + sizeof(ACCESS_ALLOWED_ACE) -
                       sizeof(DWORD) + ::GetLengthSid(sid.get());
    UniqueLocalMemory memory(::LocalAlloc(LPTR, size));
    auto* acl = static_cast<ACL*>(memory.get());
    if (acl == nullptr || !::InitializeAcl(acl, size, revision)) {
        Base::ThrowLastError(L"Failed to build an access list");
    }
    const auto addRule = [&] {
        if (!::AddAccessAllowedAceEx(acl, revision, inheritance, accessMask, sid.get())) {
            Base::ThrowLastError(L"Failed to add an access entry for '" + sidText + L"'");
        }
    };
    bool placed = false;
    for (DWORD index = 0; existing != nullptr && index < existing->AceCount; ++index) {
        void* entry = nullptr;
        if (!::GetAce(const_cast<ACL*>(existing), index, &entry)) {
            Base::ThrowLastError(L"Failed to read an access entry");
        }
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        const bool inherited = (header->AceFlags & INHERITED_ACE) != 0;
        // Explicit entries come before inherited ones; the new one goes last among the explicit ones.
        if (!placed && inherited) {
            addRule();
            placed = true;
        }
        // The entry is changed in a copy, since the caller's list is const and must stay as it
        // was.
        std::vector<BYTE> copy(static_cast<const BYTE*>(entry), static_cast<const BYTE*>(entry) + header->AceSize);
        auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(copy.data());
        if (!placed && !inherited && header->AceType == ACCESS_ALLOWED_ACE_TYPE &&
            (header->AceFlags & VALID_INHERIT_FLAGS) == inheritance && ::EqualSid(&allowed->SidStart, sid.get())) {
            // An entry with mask 0x1 that is asked to take 0x6 becomes 0x7; no second entry for
            // the SID is added.
            allowed->Mask |= accessMask;
            placed = true;
        }
        // MAXDWORD appends at the end, which keeps the existing order.
        if (!::AddAce(acl, revision, MAXDWORD, copy.data(), header->AceSize)) {
            Base::ThrowLastError(L"Failed to copy an access entry");
        }
    }
    // Reached without a placement when there was no list, or when it held neither a matching
    // explicit entry nor an inherited one.
    if (!placed) {
        addRule();
    }
    return memory;
}

void WriteDirectoryAccessList(const std::wstring& path, const ACL* dacl, bool isProtected) {
    // The system call takes a non-const name, so it gets a copy of the path.
    std::wstring writable = path;
    const SECURITY_INFORMATION information =
        DACL_SECURITY_INFORMATION |
        (isProtected ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
    const DWORD status = ::SetNamedSecurityInfoW(writable.data(), SE_FILE_OBJECT, information, nullptr, nullptr,
                                                 const_cast<PACL>(dacl), nullptr);
    Base::ThrowIfFailed(static_cast<long>(status), L"Failed to write the access list of '" + path + L"'");
}

}  // namespace Fenwix::Launcher::Win32::AccessControl
