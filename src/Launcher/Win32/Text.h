#pragma once

#include <string>
#include <string_view>

namespace Fenwix::Launcher::Win32 {

// UTF-8 at the byte boundaries, UTF-16 inside. Strict conversion rejects invalid sequences with a
// FormatError; lenient conversion replaces them with U+FFFD.
[[nodiscard]] std::string ToUtf8(std::wstring_view text);
[[nodiscard]] std::wstring FromUtf8(std::string_view bytes);
[[nodiscard]] std::wstring FromUtf8Lenient(std::string_view bytes);

// Culture-independent case mapping and ordinal comparison; "ignoring case" compares the simple
// upper-case forms of the characters.
[[nodiscard]] std::wstring ToUpperInvariant(std::wstring_view text);
[[nodiscard]] std::wstring ToLowerInvariant(std::wstring_view text);
[[nodiscard]] bool EqualsIgnoreCase(std::wstring_view left, std::wstring_view right);
[[nodiscard]] bool StartsWithIgnoreCase(std::wstring_view text, std::wstring_view prefix);
[[nodiscard]] bool EndsWithIgnoreCase(std::wstring_view text, std::wstring_view suffix);
// <0, 0, >0 like wcscmp, on the upper-case forms.
[[nodiscard]] int CompareIgnoreCase(std::wstring_view left, std::wstring_view right);

}  // namespace Fenwix::Launcher::Win32
