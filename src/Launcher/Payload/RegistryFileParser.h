#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "Launcher/Models/Registry/RegistryFileEntry.h"
#include "Launcher/Models/Registry/RegistryHiveType.h"

namespace Fenwix::Launcher::Payload::RegistryFileParser {

// A payload is refused rather than read in part when one of its lines, physical or joined from
// continuation lines, holds more characters than this, or one value more data bytes (in the form
// the registry stores) than that; both are rejections of the reader.
inline constexpr std::size_t kMaxLineLength = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxValueBytes = 1024 * 1024;
// What the registry can hold; a payload asking for more is refused when it is read.
inline constexpr std::size_t kMaxKeyLevels = 512;
inline constexpr std::size_t kMaxKeyNameLength = 255;
inline constexpr std::size_t kMaxValueNameLength = 16383;

// Reads one payload file as the registry editor's import reads it: lines without their indentation,
// blanks after a key's "]" ignored, continuation lines for value data only, bytes of one or two
// digits, names with escaped quotes, key paths without empty names. What would be read otherwise
// or written elsewhere is refused with the line's number: a key line not ending with "]", a comment
// after a number or bytes, a key or value the registry cannot hold. Stops at the first error:
// InvalidOperationError for every rejection of the format, FormatError and OverflowError for
// hexadecimal numbers, IoError when the file cannot be read.
[[nodiscard]] Models::Registry::RegistryFileEntry Parse(const std::wstring& filePath,
                                                        const std::wstring& installDirectory,
                                                        Models::Registry::RegistryHiveType expectedHive);

// Reads an undo record (the install directory is already in it). A record that FillInstallDirectory
// made is read as Parse reads payloads; one an earlier release wrote, by the rules that release
// applied it with, so that undoing it addresses exactly the keys and values it wrote.
[[nodiscard]] Models::Registry::RegistryFileEntry ParseRecord(const std::wstring& filePath,
                                                              Models::Registry::RegistryHiveType expectedHive);

// The key path without empty names: no leading, trailing or doubled backslashes.
[[nodiscard]] std::wstring NormalizeKeyPath(std::wstring_view path);

// False, after logging the violation, when a key line names the other hive. Read errors reach the
// caller.
[[nodiscard]] bool ValidateHiveRestriction(const std::wstring& filePath,
                                           Models::Registry::RegistryHiveType expectedHive);

// False, after logging, when a text value that looks like a path holds ".." and leaves the install
// directory. Never raises.
[[nodiscard]] bool ValidatePathsAfterSubstitution(const Models::Registry::RegistryFileEntry& entry,
                                                  const std::wstring& installDirectory);

// The text of an undo record made from a payload file's text: "%INSTALLDIRECTORY%" (in upper case)
// becomes the install directory with its backslashes doubled, which a quoted value reads back as
// the directory. Key lines get the directory as written (in whatever case the variable is), since
// key paths are not unescaped, and value names keep the variable, since names are never
// substituted: read back, both address exactly the key and value that were applied. A comment line
// after the header marks the record as one to read by the current rules.
[[nodiscard]] std::wstring FillInstallDirectory(std::wstring_view text, std::wstring_view installDirectory);

}  // namespace Fenwix::Launcher::Payload::RegistryFileParser
