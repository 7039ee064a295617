#include "Launcher/Base/UrlEncoding.h"

#include "Launcher/Base/Text.h"

namespace Fenwix::Launcher::Base::UrlEncoding {
namespace {

bool IsAsciiAlphanumeric(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool IsKeptByFormEncoding(unsigned char c) {
    return IsAsciiAlphanumeric(c) || c == '-' || c == '_' || c == '.' || c == '!' || c == '*' || c == '(' || c == ')';
}

bool IsUnreserved(unsigned char c) { return IsAsciiAlphanumeric(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// Every UTF-8 byte of the value that is not kept becomes "%" and two hexadecimal digits.
template <class Kept>
std::wstring PercentEncode(std::wstring_view value, Kept kept, const char* digits, bool blankAsPlus) {
    std::wstring encoded;
    for (const char c : Base::Text::ToUtf8(value)) {
        const auto byte = static_cast<unsigned char>(c);
        if (kept(byte)) {
            encoded += static_cast<wchar_t>(byte);
        } else if (blankAsPlus && byte == ' ') {
            encoded += L'+';
        } else {
            encoded += L'%';
            encoded += static_cast<wchar_t>(digits[byte >> 4]);
            encoded += static_cast<wchar_t>(digits[byte & 0x0F]);
        }
    }
    return encoded;
}

}  // namespace

std::wstring FormEncode(std::wstring_view value) {
    return PercentEncode(value, IsKeptByFormEncoding, "0123456789abcdef", true);
}

std::wstring EscapeDataString(std::wstring_view value) {
    return PercentEncode(value, IsUnreserved, "0123456789ABCDEF", false);
}

std::wstring BuildQuery(const std::vector<QueryPair>& pairs) {
    std::wstring query;
    for (const auto& [key, value] : pairs) {
        if (!query.empty()) {
            query += L'&';
        }
        query += key;
        query += L'=';
        query += FormEncode(value);
    }
    return query;
}

std::wstring AppendQuery(std::wstring address, const std::vector<QueryPair>& pairs) {
    if (!pairs.empty()) {
        address += L'?';
        address += BuildQuery(pairs);
    }
    return address;
}

std::wstring ResolveBaseAddress(const std::optional<std::wstring>& configured, std::wstring_view builtIn) {
    return Base::Text::TrimTrailingSlashes(configured.has_value() ? std::wstring_view(*configured) : builtIn);
}

}  // namespace Fenwix::Launcher::Base::UrlEncoding
