#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Fenwix::Launcher::Packages::Models::TextRules {

// Unicode white space (the separators Zs, Zl, Zp and the controls TAB to CR, U+0085).
[[nodiscard]] bool IsWhiteSpace(wchar_t character) noexcept;
// Absent, empty or only white space.
[[nodiscard]] bool IsBlank(const std::optional<std::wstring>& text) noexcept;
[[nodiscard]] std::wstring_view TrimWhiteSpace(std::wstring_view text) noexcept;

}  // namespace Fenwix::Launcher::Packages::Models::TextRules
