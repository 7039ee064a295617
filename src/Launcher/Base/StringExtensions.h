#pragma once

#include <string>
#include <string_view>

namespace Fenwix::Launcher::Base::StringExtensions {

// At most maxLength UTF-16 units; a shortened text ends in "..." when there is room for it.
[[nodiscard]] std::wstring Truncate(std::wstring_view text, int maxLength);

}  // namespace Fenwix::Launcher::Base::StringExtensions
