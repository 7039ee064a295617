#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Fenwix::Launcher::Models::Json {

// Compact, plain-ASCII JSON output: no white space between tokens; every string character outside
// the safe printable ASCII set escaped, with upper-case \uXXXX per UTF-16 unit.
class JsonWriter {
public:
    void Null() { output_ += "null"; }
    void Boolean(bool value) { output_ += value ? "true" : "false"; }
    void Integer(std::int64_t value);
    void Unsigned(std::uint64_t value);
    void String(std::wstring_view text);
    void Utf8String(std::string_view utf8);
    // Text that is already valid, escaped JSON (prepared keys, punctuation, numbers).
    void Raw(std::string_view json) { output_ += json; }
    void Raw(char token) { output_ += token; }

    [[nodiscard]] std::string& Output() noexcept { return output_; }

private:
    std::string output_;
};

// The JSON string literal for a text, escaped as JsonWriter writes it.
[[nodiscard]] std::string EscapedString(std::wstring_view text);

}  // namespace Fenwix::Launcher::Models::Json
