#pragma once

#include <windows.h>

#include <string>

#include "Launcher/Win32/Handles.h"

// Folder access-control lists: read, extended by one allow entry, written back.
namespace Fenwix::Launcher::Win32::AccessControl {

// A security descriptor the system allocated and its DACL, which points into it (null when the
// object has no DACL at all).
struct DirectoryAccessList {
    UniqueLocalMemory descriptor;
    PACL dacl = nullptr;
    // The DACL takes no entries from the parent folder.
    bool isProtected = false;
};

// The folder's DACL as the system reports it, inherited entries included.
[[nodiscard]] DirectoryAccessList ReadDirectoryAccessList(const std::wstring& path);

// A new list: the existing entries in their order, and an allow entry for the SID (a text such as
// "S-1-5-32-545") with the rights and inheritance flags, after the explicit entries and before the
// inherited ones; an explicit allow entry of the same trustee and inheritance absorbs the rights
// instead. The list lives in LocalAlloc memory.
[[nodiscard]] UniqueLocalMemory AddAllowEntry(const ACL* existing, const std::wstring& sidText, DWORD accessMask,
                                              DWORD inheritance);

// Writes the list as the folder's DACL, protected from its parent's entries or not as told (pass what
// was read to keep it); inherited entries are worked out again from the parent.
void WriteDirectoryAccessList(const std::wstring& path, const ACL* dacl, bool isProtected);

}  // namespace Fenwix::Launcher::Win32::AccessControl
