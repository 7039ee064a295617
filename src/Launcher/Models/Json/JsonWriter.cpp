#include "Launcher/Models/Json/JsonWriter.h"

#include <array>
#include <charconv>

#include "Launcher/Base/Text.h"

namespace Fenwix::Launcher::Models::Json {
namespace {

// For each ASCII unit: 0 written as it is, 'u' as \uXXXX, else the letter of its short escape.
constexpr std::array<char, 128> MakeEscapeTable() {
    std::array<char, 128> table{};
    for (int unit = 0; unit < 128; ++unit) {
        table[unit] = unit < 0x20 || unit == 0x7F ? 'u' : 0;
    }
    for (const char unit : {'"', '&', '\'', '+', '<', '>', '`'}) {
        table[static_cast<unsigned char>(unit)] = 'u';
    }
    table['\\'] = '\\';
    table['\b'] = 'b';
    table['\t'] = 't';
    table['\n'] = 'n';
    table['\f'] = 'f';
    table['\r'] = 'r';
    return table;
}

constexpr std::array<char, 128> EscapeTable = MakeEscapeTable();

void AppendUnicodeEscape(std::string& output, unsigned unit) {
    constexpr char Digits[] = "0123456789ABCDEF";
    const char escape[6] = {'\\',
                            'u',
                            Digits[(unit >> 12) & 0xF],
                            Digits[(unit >> 8) & 0xF],
                            Digits[(unit >> 4) & 0xF],
                            Digits[unit & 0xF]};
    output.append(escape, 6);
}

void AppendEscaped(std::string& output, std::wstring_view text) {
    output += '"';
    for (const wchar_t character : text) {
        const auto unit = static_cast<unsigned>(static_cast<std::uint16_t>(character));
        const char escape = unit < 128 ? EscapeTable[unit] : 'u';
        if (escape == 0) {
            output += static_cast<char>(unit);
        } else if (escape == 'u') {
            AppendUnicodeEscape(output, unit);
        } else {
            output += '\\';
            output += escape;
        }
    }
    output += '"';
}

template <class Number>
void AppendNumber(std::string& output, Number value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    output.append(digits, result.ptr);
}

}  // namespace

void JsonWriter::Integer(std::int64_t value) { AppendNumber(output_, value); }

void JsonWriter::Unsigned(std::uint64_t value) { AppendNumber(output_, value); }

void JsonWriter::String(std::wstring_view text) { AppendEscaped(output_, text); }

void JsonWriter::Utf8String(std::string_view utf8) { AppendEscaped(output_, Base::Text::FromUtf8Lenient(utf8)); }

std::string EscapedString(std::wstring_view text) {
    std::string output;
    AppendEscaped(output, text);
    return output;
}

}  // namespace Fenwix::Launcher::Models::Json
