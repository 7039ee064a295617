/*
 * Classifies and trims white space by a fixed character table, independent of the locale.
 */
#include "Launcher/Packages/Models/TextRules.h"

#include <algorithm>

namespace Fenwix::Launcher::Packages::Models::TextRules {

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
            // The run of spaces from U+2000 to U+200A; U+200B, the zero-width space, lies just
            // outside and does not count.
            return character >= 0x2000 && character <= 0x200A;
    }
}

bool IsBlank(const std::optional<std::wstring>& text) noexcept {
    // An empty string is blank too, since all_of holds for an empty range.
    return !text || std::all_of(text->begin(), text->end(), IsWhiteSpace);
}

// The result views the caller's characters, so it must not outlive them.
std::wstring_view TrimWhiteSpace(std::wstring_view text) noexcept {
    while (!text.empty() && IsWhiteSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsWhiteSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace Fenwix::Launcher::Packages::Models::TextRules
