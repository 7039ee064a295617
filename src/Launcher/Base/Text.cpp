#include "Launcher/Base/Text.h"

#include <windows.h>

#include <algorithm>
#include <limits>

#include "Launcher/Base/Errors.h"

namespace Fenwix::Launcher::Base::Text {
namespace {

// The Windows calls take int lengths, and a negative one would mean null-terminated text, so an
// oversized text throws instead of being cast.
int CheckedLength(std::size_t size) {
    if (size > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        throw ArgumentRangeError(L"Text is too long to convert.");
    }
    return static_cast<int>(size);
}

// Converts in two calls: the first, without a buffer, returns the number of units needed and the
// second fills the string. Empty input returns early because the call fails on a zero length,
// which would read as invalid UTF-8.
std::wstring ConvertFromUtf8(std::string_view bytes, DWORD flags) {
    if (bytes.empty()) {
        return {};
    }
    const int length = CheckedLength(bytes.size());
    const int needed = ::MultiByteToWideChar(CP_UTF8, flags, bytes.data(), length, nullptr, 0);
    if (needed <= 0) {
        throw FormatError(L"The text is not valid UTF-8.");
    }
    std::wstring result(static_cast<std::size_t>(needed), L'\0');
    ::MultiByteToWideChar(CP_UTF8, flags, bytes.data(), length, result.data(), needed);
    return result;
}

std::wstring MapCase(std::wstring_view text, DWORD mapping) {
    if (text.empty()) {
        return {};
    }
    const int length = CheckedLength(text.size());
    std::wstring result(text.size(), L'\0');
    // Simple case mapping keeps the length; LOCALE_INVARIANT makes it culture-independent.
    const int written = ::LCMapStringEx(LOCALE_NAME_INVARIANT, mapping, text.data(), length, result.data(), length,
                                        nullptr, nullptr, 0);
    if (written != length) {
        return std::wstring(text);
    }
    return result;
}

wchar_t AsciiLower(wchar_t character) noexcept {
    return character >= L'A' && character <= L'Z' ? static_cast<wchar_t>(character + (L'a' - L'A')) : character;
}

}  // namespace

// Does not reject bad input: with no flags set, an unpaired surrogate is written as U+FFFD. A
// failed size query gives an empty string.
std::string ToUtf8(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    const int length = CheckedLength(text.size());
    const int needed = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) {
        return {};
    }
    std::string result(static_cast<std::size_t>(needed), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, result.data(), needed, nullptr, nullptr);
    return result;
}

std::wstring FromUtf8(std::string_view bytes) { return ConvertFromUtf8(bytes, MB_ERR_INVALID_CHARS); }

std::wstring FromUtf8Lenient(std::string_view bytes) { return ConvertFromUtf8(bytes, 0); }

std::wstring ToUpperInvariant(std::wstring_view text) { return MapCase(text, LCMAP_UPPERCASE); }

std::wstring ToLowerInvariant(std::wstring_view text) { return MapCase(text, LCMAP_LOWERCASE); }

int CompareIgnoreCase(std::wstring_view left, std::wstring_view right) {
    if (left.empty() || right.empty()) {
        // An empty text sorts before any other and equals another empty one. Deciding this here
        // also keeps the null data pointer of a default view away from the Windows call.
        return left.empty() ? (right.empty() ? 0 : -1) : 1;
    }
    const int result = ::CompareStringOrdinal(left.data(), CheckedLength(left.size()), right.data(),
                                              CheckedLength(right.size()), TRUE);
    if (result == 0) {
        // Only for arguments the call refuses; the copies give the same order.
        return ToUpperInvariant(left).compare(ToUpperInvariant(right));
    }
    // The call returns 1, 2 or 3 for less, equal or greater, so subtracting CSTR_EQUAL (2) gives
    // -1, 0 or 1.
    return result - CSTR_EQUAL;
}

bool EqualsIgnoreCase(std::wstring_view left, std::wstring_view right) {
    // The comparison goes unit by unit, so texts of different length cannot be equal and the call
    // is skipped.
    return left.size() == right.size() && CompareIgnoreCase(left, right) == 0;
}

bool StartsWithIgnoreCase(std::wstring_view text, std::wstring_view prefix) {
    return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

bool EndsWithIgnoreCase(std::wstring_view text, std::wstring_view suffix) {
    // The size test must come first, as the subtraction would wrap around for a suffix longer than
    // the text.
    return text.size() >= suffix.size() && EqualsIgnoreCase(text.substr(text.size() - suffix.size()), suffix);
}

bool IsAsciiLetter(wchar_t character) noexcept {
    return (character >= L'A' && character <= L'Z') || (character >= L'a' && character <= L'z');
}

std::wstring ToAsciiLower(std::wstring_view text) {
    std::wstring lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), AsciiLower);
    return lower;
}

// Compares in place without allocating, which lets it be noexcept. "SETUP.EXE" ends with ".exe",
// but letters outside A to Z must match exactly.
bool EndsWithAsciiIgnoreCase(std::wstring_view text, std::wstring_view suffix) noexcept {
    if (text.size() < suffix.size()) {
        return false;
    }
    return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                      [](wchar_t left, wchar_t right) { return AsciiLower(left) == AsciiLower(right); });
}

bool IsWhiteSpace(wchar_t character) noexcept {
    switch (character) {
        case L' ':
        case L'\t':
        case L'\n':
        case L'\v':
        case L'\f':
        case L'\r':
        case 0x0085:
        case 0x00A0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            // The range covers the typographic spaces and stops before U+200B, the zero-width
            // space, which is not white space here.
            return character >= 0x2000 && character <= 0x200A;
    }
}

// Empty text is blank too, since all_of is true for an empty range.
bool IsBlank(std::wstring_view text) noexcept { return std::all_of(text.begin(), text.end(), IsWhiteSpace); }

bool IsBlank(const std::wstring& text) noexcept { return IsBlank(std::wstring_view(text)); }

std::wstring TextOf(const std::optional<std::wstring>& text) { return text.value_or(std::wstring()); }

bool IsBlank(const std::optional<std::wstring>& text) noexcept { return !text || IsBlank(std::wstring_view(*text)); }

bool HasText(const std::optional<std::wstring>& text) noexcept { return text.has_value() && !text->empty(); }

// Returns a view into the caller's characters, so it must not outlive them.
std::wstring_view TrimWhiteSpace(std::wstring_view text) noexcept {
    while (!text.empty() && IsWhiteSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsWhiteSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::wstring TrimTrailingSlashes(std::wstring_view text) {
    // The result is npos for empty text or slashes alone, which both give an empty string; "a/b//"
    // gives "a/b".
    const std::size_t end = text.find_last_not_of(L'/');
    return std::wstring(end == std::wstring_view::npos ? std::wstring_view() : text.substr(0, end + 1));
}

std::wstring Quoted(std::wstring_view text) { return L"'" + std::wstring(text) + L"'"; }

}  // namespace Fenwix::Launcher::Base::Text
