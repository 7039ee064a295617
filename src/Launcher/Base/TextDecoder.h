#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Fenwix::Launcher::Base::Text {

enum class TextEncoding {
    Utf8,
    Utf16LittleEndian,
    Utf16BigEndian,
    Utf32LittleEndian,
    Utf32BigEndian,
};

struct DetectedEncoding {
    TextEncoding encoding = TextEncoding::Utf8;
    // Length of the byte-order mark that selected it; 0 for UTF-8 without one.
    std::size_t markLength = 0;
};
// The encoding a file's first bytes announce by their byte-order mark; UTF-8 when there is none.
// Give at least four bytes unless the text is shorter.
[[nodiscard]] DetectedEncoding DetectEncoding(std::string_view firstBytes) noexcept;

// Decodes text handed over in pieces of any size; a sequence cut between two pieces is completed by
// the next. Bytes that do not decode become U+FFFD: each maximal invalid UTF-8 sequence, each unpaired
// UTF-16 surrogate, each UTF-32 unit beyond U+10FFFF or in the surrogate range, and an incomplete unit
// at the end.
class TextDecoder {
public:
    explicit TextDecoder(TextEncoding encoding) noexcept : encoding_(encoding) {}

    // Appends the characters of the next piece to out.
    void Decode(std::string_view bytes, std::wstring& out);
    // Ends the text: an incomplete sequence left over becomes U+FFFD.
    void Finish(std::wstring& out);

private:
    void DecodeUtf8(std::string_view bytes, std::wstring& out);
    void DecodeUnits(std::string_view bytes, std::wstring& out);
    void EmitUtf16Unit(std::uint32_t unit, std::wstring& out);
    static void EmitCodePoint(std::uint32_t codePoint, std::wstring& out);

    TextEncoding encoding_;
    // UTF-8: the code point so far, the continuation bytes still needed and their allowed range.
    std::uint32_t codePoint_ = 0;
    int needed_ = 0;
    std::uint8_t lower_ = 0x80;
    std::uint8_t upper_ = 0xBF;
    // UTF-16 and UTF-32: the bytes of an incomplete unit, and a high surrogate waiting for its pair.
    std::uint32_t partialUnit_ = 0;
    int partialBytes_ = 0;
    std::uint32_t highSurrogate_ = 0;
};

// UTF-16 little-endian bytes as text, with the replacement rules above.
[[nodiscard]] std::wstring DecodeUtf16LittleEndian(std::string_view bytes);

}  // namespace Fenwix::Launcher::Base::Text
