#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Fenwix::Launcher::Base::UrlEncoding {

using QueryPair = std::pair<std::wstring, std::wstring>;

// HTML form encoding of a value over UTF-8: ASCII letters, digits and "-_.!*()" stay, a blank becomes
// "+", every other byte "%xx" with lower-case hexadecimal digits. A lone surrogate counts as U+FFFD.
[[nodiscard]] std::wstring FormEncode(std::wstring_view value);

// A URL data string: the RFC 3986 unreserved characters (ASCII letters, digits, "-._~") stay, every
// other UTF-8 byte becomes "%XX" with upper-case digits, "/" included. A lone surrogate counts as U+FFFD.
[[nodiscard]] std::wstring EscapeDataString(std::wstring_view value);

// "key=value&key=value" with form-encoded values; keys are written as they are.
[[nodiscard]] std::wstring BuildQuery(const std::vector<QueryPair>& pairs);

// The address followed by "?" and the query, or the address alone when there is no pair.
[[nodiscard]] std::wstring AppendQuery(std::wstring address, const std::vector<QueryPair>& pairs);

// The configured address when the setting exists (whatever it holds, the empty text included), else
// the built-in one; trailing slashes removed in both cases.
[[nodiscard]] std::wstring ResolveBaseAddress(const std::optional<std::wstring>& configured, std::wstring_view builtIn);

}  // namespace Fenwix::Launcher::Base::UrlEncoding
