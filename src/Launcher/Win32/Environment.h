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
// Joins path components with single backslashes.
[[nodiscard]] std::wstring JoinPath(std::wstring left, std::wstring_view right);
// The file name of a path without its last extension ("a.b.exe" -> "a.b").
[[nodiscard]] std::wstring GetFileNameWithoutExtension(std::wstring_view path);
[[nodiscard]] std::wstring GetFileName(std::wstring_view path);
[[nodiscard]] std::wstring GetDirectoryName(std::wstring_view path);

}  // namespace Fenwix::Launcher::Win32
