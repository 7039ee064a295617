/*
 * Shortens text to a limit, giving up its last three units for an ellipsis when the limit allows.
 */
#include "Launcher/Base/StringExtensions.h"

#include "Launcher/Base/Errors.h"

namespace Fenwix::Launcher::Base::StringExtensions {

std::wstring Truncate(std::wstring_view text, int maxLength) {
    if (maxLength < 0) {
        throw ArgumentRangeError(L"maxLength must not be negative.");
    }
    const auto limit = static_cast<std::size_t>(maxLength);
    if (text.size() <= limit) {
        return std::wstring(text);
    }
    if (limit < 3) {
        return std::wstring(text.substr(0, limit));
    }
    // With maxLength 8, "Launcher 2" keeps five units and becomes "Launc...".
    return std::wstring(text.substr(0, limit - 3)) + L"...";
}

}  // namespace Fenwix::Launcher::Base::StringExtensions
