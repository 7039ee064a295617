#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Fenwix::Launcher::Folders::PathHelper {

// Both compare the operating system's full-path forms (GetFullPathNameW, short names expanded where
// they exist) ordinally, ignoring case. A missing or empty argument gives false; a path the system
// rejects (one holding a NUL character, for instance) raises ArgumentError.

// The operating system's full-path form of a path: absolute, "/" as "\\", "." and ".." resolved, runs of
// separators as one, short names expanded where they exist; links are not followed.
[[nodiscard]] std::wstring GetFullPath(std::wstring_view path);

// True when path lies strictly inside directory; the directory itself written without a trailing
// backslash is not inside itself.
[[nodiscard]] bool IsPathUnderDirectory(std::optional<std::wstring_view> path,
                                        std::optional<std::wstring_view> directory);
// True when both name the same place, trailing backslashes ignored.
[[nodiscard]] bool ArePathsEqual(std::optional<std::wstring_view> first, std::optional<std::wstring_view> second);

// The folder joined with a relative path taken from a package (one backslash between them unless the
// folder ends in one). Raises SecurityError unless the result lies strictly inside the folder, so that
// no name can lead a read or a write elsewhere; a name starting at a separator or holding a colon
// (a drive, or a file's stream) is refused as well, whatever the join gives.
[[nodiscard]] std::wstring JoinUnderDirectory(const std::wstring& directory, std::wstring_view relativePath);

// A relative path as the file system resolves it, without touching the disk: "/" as "\\", empty and
// "." segments dropped, ".." taking back the segment before it (never more than there are).
[[nodiscard]] std::wstring ResolveRelativePath(std::wstring_view relativePath);

// Why one segment of a path (a file or folder name, no separators) cannot be created under exactly
// that name, or none when it can: empty, "." or "..", a character Windows refuses in names (controls,
// < > : " / \ | ? *), longer than the 255 characters a name may have, a trailing dot or blank (which
// the file system drops), or a reserved device name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, in any
// case, with or without an extension).
[[nodiscard]] std::optional<std::wstring> FindNameProblem(std::wstring_view segment);

}  // namespace Fenwix::Launcher::Folders::PathHelper
