#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "Launcher/Packages/Registry/Models/RegistryFileEntry.h"
#include "Launcher/Packages/Registry/Models/RegistryHiveType.h"

namespace Fenwix::Launcher::Packages::Registry::RegistryFileParser {

// A payload is refused rather than read in part when one of its lines, physical or joined from
// continuation lines, holds more characters than this, or one value more data bytes (in the form
// the registry stores) than that; both are rejections of the reader.
inline constexpr std::size_t kMaxLineLength = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxValueBytes = 1024 * 1024;

// Reads one payload file (or an undo record, with the empty install directory). Stops at the first
// error: InvalidOperationError for every rejection of the format, FormatError and OverflowError for
// hexadecimal numbers, IoError when the file cannot be read.
[[nodiscard]] Models::RegistryFileEntry Parse(const std::wstring& filePath, const std::wstring& installDirectory,
                                              Models::RegistryHiveType expectedHive);

// False, after logging the violation, when a key line names the other hive. Read errors reach the
// caller.
[[nodiscard]] bool ValidateHiveRestriction(const std::wstring& filePath, Models::RegistryHiveType expectedHive);

// False, after logging, when a text value that looks like a path holds ".." and leaves the install
// directory. Never raises.
[[nodiscard]] bool ValidatePathsAfterSubstitution(const Models::RegistryFileEntry& entry,
                                                  const std::wstring& installDirectory);

// The text of an undo record made from a payload file's text: "%INSTALLDIRECTORY%" (in upper case)
// becomes the install directory with its backslashes doubled, which a quoted value reads back as
// the directory. Key lines get the directory as written (in whatever case the variable is), since
// key paths are not unescaped, and value names keep the variable, since names are never
// substituted: read back, both address exactly the key and value that were applied.
[[nodiscard]] std::wstring FillInstallDirectory(std::wstring_view text, std::wstring_view installDirectory);

}  // namespace Fenwix::Launcher::Packages::Registry::RegistryFileParser
