#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "Launcher/Models/Registry/RegistryFileEntry.h"
#include "Support/TestEnvironment.h"

namespace Fenwix::Launcher::Tests::Payload {

using Models::Registry::RegistryFileEntry;
using Models::Registry::RegistryHiveType;
using Models::Registry::RegistryValueOperation;

inline constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00\r\n";

// One line per entry: sections joined by " | ", each "<path>{<value>;<value>}" or "-<path>" for a
// deletion; values "<name>=<KIND>:<data>" with "@" for the default value, texts with LF, CR, TAB and
// NUL shown as <LF>, <CR>, <TAB>, <NUL>, bytes in lower-case hexadecimal.
[[nodiscard]] std::wstring Describe(const RegistryFileEntry& entry);
[[nodiscard]] std::wstring Describe(const RegistryValueOperation& value);

// The entry's description, or the short type name and message of the error the reader raised.
[[nodiscard]] std::wstring ParseOutcome(const std::wstring& path, RegistryHiveType hive,
                                        const std::wstring& installDirectory = L"C:\\Pkg");

// Payload files in a temporary folder.
class PayloadFolder {
public:
    // Writes the bytes as they are; returns the file's path.
    std::wstring Write(std::wstring_view name, std::string_view bytes) const;
    [[nodiscard]] const std::wstring& Path() const { return folder_.Path(); }

private:
    TemporaryDirectory folder_;
};

// Every key and value below a key, sorted, as "<key>:" and "<key>: <name>=<type>:<bytes>" lines;
// "<key>: locked" for a key that cannot be read. Empty when the key does not exist.
[[nodiscard]] std::vector<std::string> RegistryTree(HKEY root, const std::wstring& path);

// The text as UTF-16 little-endian bytes with a byte-order mark, the form the registry editor exports.
[[nodiscard]] std::string Utf16File(std::wstring_view text);

}  // namespace Fenwix::Launcher::Tests::Payload
