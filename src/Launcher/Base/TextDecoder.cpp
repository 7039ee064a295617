/*
 * Recognises a text's encoding by its byte-order mark and decodes the bytes to UTF-16 piece by
 * piece. UTF-8 runs through a state machine over single bytes, while the other encodings first
 * gather two or four bytes into a unit. Whatever a piece leaves incomplete stays in the decoder's
 * fields, so pieces must arrive in order, and Finish must follow the last one to report a cut-off
 * end.
 */
#include "Launcher/Base/TextDecoder.h"

namespace Fenwix::Launcher::Base::Text {
namespace {

constexpr wchar_t kReplacement = 0xFFFD;

// substr clamps to the available bytes, so input shorter than the mark simply does not match.
bool StartsWith(std::string_view bytes, std::string_view mark) noexcept { return bytes.substr(0, mark.size()) == mark; }

bool IsHighSurrogate(std::uint32_t unit) noexcept { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(std::uint32_t unit) noexcept { return unit >= 0xDC00 && unit <= 0xDFFF; }

int UnitSize(TextEncoding encoding) noexcept {
    return encoding == TextEncoding::Utf32LittleEndian || encoding == TextEncoding::Utf32BigEndian ? 4 : 2;
}

bool IsBigEndian(TextEncoding encoding) noexcept {
    return encoding == TextEncoding::Utf16BigEndian || encoding == TextEncoding::Utf32BigEndian;
}

}  // namespace

DetectedEncoding DetectEncoding(std::string_view firstBytes) noexcept {
    using namespace std::string_view_literals;
    if (StartsWith(firstBytes, "\xEF\xBB\xBF"sv)) {
        return {TextEncoding::Utf8, 3};
    }
    // Must be tested before UTF-16 little-endian, whose two-byte mark is the start of this one.
    if (StartsWith(firstBytes, "\xFF\xFE\x00\x00"sv)) {
        return {TextEncoding::Utf32LittleEndian, 4};
    }
    if (StartsWith(firstBytes, "\xFF\xFE"sv)) {
        return {TextEncoding::Utf16LittleEndian, 2};
    }
    if (StartsWith(firstBytes, "\xFE\xFF"sv)) {
        return {TextEncoding::Utf16BigEndian, 2};
    }
    if (StartsWith(firstBytes, "\x00\x00\xFE\xFF"sv)) {
        return {TextEncoding::Utf32BigEndian, 4};
    }
    return {};
}

// A byte-order mark is decoded like any other character, so skip markLength bytes first to keep
// U+FEFF out of the text.
void TextDecoder::Decode(std::string_view bytes, std::wstring& out) {
    if (encoding_ == TextEncoding::Utf8) {
        DecodeUtf8(bytes, out);
    } else {
        DecodeUnits(bytes, out);
    }
}

void TextDecoder::Finish(std::wstring& out) {
    // Each kind of leftover counts separately: UTF-16 ending in a high surrogate and one odd byte
    // gives two U+FFFD.
    for (const bool incomplete : {needed_ > 0, highSurrogate_ != 0, partialBytes_ > 0}) {
        if (incomplete) {
            out += kReplacement;
        }
    }
    needed_ = 0;
    partialBytes_ = 0;
    highSurrogate_ = 0;
}

// The decoder of the WHATWG Encoding Standard, which replaces each maximal invalid subpart once.
void TextDecoder::DecodeUtf8(std::string_view bytes, std::wstring& out) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto byte = static_cast<std::uint8_t>(bytes[i]);
        if (needed_ == 0) {
            ++i;
            if (byte < 0x80) {
                out += static_cast<wchar_t>(byte);
            } else if (byte >= 0xC2 && byte <= 0xDF) {
                needed_ = 1;
                codePoint_ = byte & 0x1Fu;
            } else if (byte >= 0xE0 && byte <= 0xEF) {
                // The second byte's range is narrowed to keep out overlong forms after E0 and the
                // surrogates U+D800 to U+DFFF after ED.
                lower_ = byte == 0xE0 ? 0xA0 : 0x80;
                upper_ = byte == 0xED ? 0x9F : 0xBF;
                needed_ = 2;
                codePoint_ = byte & 0x0Fu;
            } else if (byte >= 0xF0 && byte <= 0xF4) {
                // Likewise, F0 must not encode anything below U+10000, nor F4 anything above
                // U+10FFFF.
                lower_ = byte == 0xF0 ? 0x90 : 0x80;
                upper_ = byte == 0xF4 ? 0x8F : 0xBF;
                needed_ = 3;
                codePoint_ = byte & 0x07u;
            } else {
                out += kReplacement;
            }
            continue;
        }
        // The index is not advanced here, so a valid character after a broken sequence survives:
        // E2 82 41 gives one U+FFFD and then "A".
        if (byte < lower_ || byte > upper_) {
            // The byte is read again as the start of what follows.
            needed_ = 0;
            lower_ = 0x80;
            upper_ = 0xBF;
            out += kReplacement;
            continue;
        }
        ++i;
        // The narrowed range holds for the second byte only; later ones may be anything from 80 to
        // BF.
        lower_ = 0x80;
        upper_ = 0xBF;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        codePoint_ = (codePoint_ << 6) | (byte & 0x3Fu);
        if (--needed_ == 0) {
            EmitCodePoint(codePoint_, out);
        }
    }
}

void TextDecoder::DecodeUnits(std::string_view bytes, std::wstring& out) {
    const int size = UnitSize(encoding_);
    const bool bigEndian = IsBigEndian(encoding_);
    for (const char character : bytes) {
        const auto byte = static_cast<std::uint8_t>(character);
        // Big-endian bytes push earlier ones up, while little-endian bytes land above them: D8 3D
        // and 3D D8 both give 0xD83D.
        partialUnit_ =
            bigEndian ? (partialUnit_ << 8) | byte : partialUnit_ | (std::uint32_t{byte} << (8 * partialBytes_));
        if (++partialBytes_ < size) {
            continue;
        }
        const std::uint32_t unit = partialUnit_;
        partialUnit_ = 0;
        partialBytes_ = 0;
        if (size == 2) {
            EmitUtf16Unit(unit, out);
        } else if (unit > 0x10FFFF || IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
            out += kReplacement;
        } else {
            EmitCodePoint(unit, out);
        }
    }
}

// A high surrogate is held back until the next unit shows whether it has a pair. If not, it
// becomes U+FFFD and the new unit is judged afresh, so D83D D83D DE00 gives U+FFFD and then a
// valid pair.
void TextDecoder::EmitUtf16Unit(std::uint32_t unit, std::wstring& out) {
    if (highSurrogate_ != 0) {
        if (IsLowSurrogate(unit)) {
            out += static_cast<wchar_t>(highSurrogate_);
            out += static_cast<wchar_t>(unit);
            highSurrogate_ = 0;
            return;
        }
        out += kReplacement;
        highSurrogate_ = 0;
    }
    if (IsHighSurrogate(unit)) {
        highSurrogate_ = unit;
    } else if (IsLowSurrogate(unit)) {
        out += kReplacement;
    } else {
        out += static_cast<wchar_t>(unit);
    }
}

// Expects a code point up to U+10FFFF outside the surrogate range, which both callers ensure.
void TextDecoder::EmitCodePoint(std::uint32_t codePoint, std::wstring& out) {
    if (codePoint < 0x10000) {
        out += static_cast<wchar_t>(codePoint);
        return;
    }
    // For U+1F600 the remainder is 0xF600, whose upper bits 0x3D give D83D and lower ten bits
    // 0x200 give DE00.
    codePoint -= 0x10000;
    out += static_cast<wchar_t>(0xD800 + (codePoint >> 10));
    out += static_cast<wchar_t>(0xDC00 + (codePoint & 0x3FF));
}

std::wstring DecodeUtf16LittleEndian(std::string_view bytes) {
    std::wstring text;
    // Each two-byte unit yields at most one character, and the extra one is for the U+FFFD of an
    // odd last byte.
    text.reserve(bytes.size() / 2 + 1);
    TextDecoder decoder(TextEncoding::Utf16LittleEndian);
    decoder.Decode(bytes, text);
    decoder.Finish(text);
    return text;
}

}  // namespace Fenwix::Launcher::Base::Text
