#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace Fenwix::Launcher::Win32 {

// A link is whatever makes a path lead somewhere other than the place it names: a symbolic link, a
// junction or a mount point. Windows marks each as a reparse point. A link is also recognised where the
// place the system resolves an existing path to is not the path itself, which is how Wine shows a
// Unix symbolic link to a file (it reports only links to folders as reparse points).

// The place an open file or folder is, every link followed: a full path with long names, without the
// "\\?\" prefix. None when the system cannot tell it.
[[nodiscard]] std::optional<std::wstring> GetFinalPath(HANDLE handle);
// The same for a path; none when nothing can be opened there.
[[nodiscard]] std::optional<std::wstring> GetFinalPath(const std::wstring& path);

// The first existing folder or file below root, down to path itself, that is a link or is reached
// through one; none when path leads where it says. Root itself may be a link, and path must lie below
// it (ArgumentError otherwise). The part of path that does not exist yet is not examined.
[[nodiscard]] std::optional<std::wstring> FindLinkBelow(const std::wstring& root, const std::wstring& path);
// SecurityError naming the link when FindLinkBelow finds one, so that nothing is created, written or
// deleted through it.
void RequireNoLinkBelow(const std::wstring& root, const std::wstring& path);

}  // namespace Fenwix::Launcher::Win32
