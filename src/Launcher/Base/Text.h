#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Fenwix::Launcher::Base::Text {

// UTF-8 at the byte boundaries, UTF-16 inside. Strict conversion rejects invalid sequences with a
// FormatError; lenient conversion replaces them with U+FFFD.
[[nodiscard]] std::string ToUtf8(std::wstring_view text);
[[nodiscard]] std::wstring FromUtf8(std::string_view bytes);
[[nodiscard]] std::wstring FromUtf8Lenient(std::string_view bytes);

// Culture-independent case mapping and ordinal comparison; "ignoring case" compares the simple
// upper-case forms of the characters, unit by unit, without making upper-case copies.
[[nodiscard]] std::wstring ToUpperInvariant(std::wstring_view text);
[[nodiscard]] std::wstring ToLowerInvariant(std::wstring_view text);
[[nodiscard]] bool EqualsIgnoreCase(std::wstring_view left, std::wstring_view right);
[[nodiscard]] bool StartsWithIgnoreCase(std::wstring_view text, std::wstring_view prefix);
[[nodiscard]] bool EndsWithIgnoreCase(std::wstring_view text, std::wstring_view suffix);
// <0, 0, >0 like wcscmp, on the upper-case forms.
[[nodiscard]] int CompareIgnoreCase(std::wstring_view left, std::wstring_view right);
// CompareIgnoreCase as the ordering of a map or set.
struct LessIgnoreCase {
    [[nodiscard]] bool operator()(std::wstring_view left, std::wstring_view right) const {
        return CompareIgnoreCase(left, right) < 0;
    }
};

// The rules of URLs and file-name suffixes, which change only the ASCII letters.
[[nodiscard]] bool IsAsciiLetter(wchar_t character) noexcept;
[[nodiscard]] std::wstring ToAsciiLower(std::wstring_view text);
[[nodiscard]] bool EndsWithAsciiIgnoreCase(std::wstring_view text, std::wstring_view suffix) noexcept;

// Unicode white space (the separators Zs, Zl, Zp and the controls TAB to CR, U+0085), the one rule
// for "blank" and "trimmed" everywhere in the program.
[[nodiscard]] bool IsWhiteSpace(wchar_t character) noexcept;
// Absent, empty or only white space.
[[nodiscard]] bool IsBlank(const std::optional<std::wstring>& text) noexcept;
[[nodiscard]] bool IsBlank(std::wstring_view text) noexcept;
[[nodiscard]] bool IsBlank(const std::wstring& text) noexcept;
// Neither absent nor empty (white space counts as text).
[[nodiscard]] bool HasText(const std::optional<std::wstring>& text) noexcept;
// The text, or the empty text when absent.
[[nodiscard]] std::wstring TextOf(const std::optional<std::wstring>& text);
[[nodiscard]] std::wstring_view TrimWhiteSpace(std::wstring_view text) noexcept;
// Every trailing "/" removed.
[[nodiscard]] std::wstring TrimTrailingSlashes(std::wstring_view text);
// The text between single quotes, as log lines and messages name things: 'App.One'.
[[nodiscard]] std::wstring Quoted(std::wstring_view text);

}  // namespace Fenwix::Launcher::Base::Text
