#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Fenwix::Launcher::Win32::Version {

// A file's version resource as GetFileVersionInfoW returns it; none when the file carries none or
// cannot be read as one.
[[nodiscard]] std::optional<std::vector<BYTE>> ReadVersionResource(const std::wstring& path);

[[nodiscard]] std::optional<VS_FIXEDFILEINFO> QueryFixedFileInfo(const std::vector<BYTE>& resource);

// The first entry of "\VarFileInfo\Translation" as eight upper-case hexadecimal digits, language
// first (040904B0); none when the resource lists no translation.
[[nodiscard]] std::optional<std::wstring> QueryFirstTranslation(const std::vector<BYTE>& resource);

// The text "\StringFileInfo\<translation>\<name>"; none when the resource has no such string.
[[nodiscard]] std::optional<std::wstring> QueryString(const std::vector<BYTE>& resource, std::wstring_view translation,
                                                      std::wstring_view name);

// The file version of the fixed part: four decimal parts joined by full stops (1.0.0.30).
[[nodiscard]] std::wstring FormatFileVersion(const VS_FIXEDFILEINFO& info);

}  // namespace Fenwix::Launcher::Win32::Version
