#pragma once

#include <windows.h>
#include <shlobj.h>

#include <string>
#include <vector>

namespace Fenwix::Launcher::Win32 {

// A known folder as the platform returns it, without creating it; empty when it has none.
[[nodiscard]] std::wstring GetKnownFolderPath(REFKNOWNFOLDERID folder);
// The user's temporary folder without its trailing backslash.
[[nodiscard]] std::wstring GetTempDirectory();
// The running executable's full path; empty when the platform cannot give it.
[[nodiscard]] std::wstring GetExecutablePath();
// The process's command-line arguments, the program path first.
[[nodiscard]] std::vector<std::wstring> GetCommandLineArguments();
// The path as the system's file calls take it whatever its length: one longer than the old limit
// (MAX_PATH, less room for a file name in a folder) becomes its full path in the "\\?\" form, so that it
// works without the system's long-path setting; the full-path rules first resolve "/", "." and ".."
// in it, which that form would keep as they are. Shorter paths, and paths in that form, stay.
[[nodiscard]] std::wstring ExtendedPath(const std::wstring& path);
// Joins path components with single backslashes.
[[nodiscard]] std::wstring JoinPath(std::wstring left, std::wstring_view right);
// The file name of a path without its last extension ("a.b.exe" -> "a.b").
[[nodiscard]] std::wstring GetFileNameWithoutExtension(std::wstring_view path);
[[nodiscard]] std::wstring GetFileName(std::wstring_view path);
[[nodiscard]] std::wstring GetDirectoryName(std::wstring_view path);

}  // namespace Fenwix::Launcher::Win32
