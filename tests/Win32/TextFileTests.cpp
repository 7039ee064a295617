/*
 * Runs TextLineReader and ReadAllText over real files written byte by byte, so that decoding, line
 * splitting and block reads are tested together. The leading mark selects UTF-8, UTF-16 or UTF-32,
 * and bytes without a mark are read as UTF-8. Malformed input is expected to turn into U+FFFD
 * instead of an error, while an overlong line or a missing file must throw.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/Text.h"
#include "Launcher/Win32/TextFile.h"
#include "Support/TestEnvironment.h"

namespace Fenwix::Launcher::Win32 {
namespace {

using Tests::Narrow;

// The file's blocks are 64 KiB; these cases put a line end or a character across that boundary.
constexpr std::size_t kBlock = 64 * 1024;

// Writes each unit low byte first, so U+20AC becomes AC 20. A wchar_t has 16 bits on Windows, so a
// surrogate pair is already two units and needs no special step. No mark is added; callers put FF
// FE in front.
std::string Utf16(std::wstring_view text) {
    std::string bytes;
    for (const wchar_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

// The default bound of 1,048,576 is well above the longest line in the table, 65,536 characters,
// so only a test that passes its own bound can reach it.
std::vector<std::wstring> ReadLines(const std::wstring& path, std::size_t maxLineLength = 1u << 20) {
    TextLineReader reader(path, maxLineLength);
    std::vector<std::wstring> lines;
    std::wstring line;
    while (reader.ReadLine(line)) {
        lines.push_back(line);
    }
    return lines;
}

// Keeps failure output readable: 65,535 letters appear as [aaaa…(65535)], where the number is the
// length of the wide line.
std::string Shown(const std::vector<std::wstring>& lines) {
    std::string text;
    for (const auto& line : lines) {
        const std::string narrow = Narrow(line);
        text +=
            "[" + (narrow.size() > 12 ? narrow.substr(0, 4) + "…(" + std::to_string(line.size()) + ")" : narrow) + "]";
    }
    return text;
}

struct LineCase {
    const char* name;
    std::string bytes;
    std::vector<std::wstring> lines;
};

TEST(TextLineReader, SplitsAtEveryLineEndAndDecodesByTheByteOrderMark) {
    const std::wstring longA(kBlock - 1, L'a');
    // With 65,535 letters in front, CR or the first byte of the euro sign is the last byte of
    // block one. In UTF-16 the mark and 32,766 letters fill 65,534 bytes, so the pair splits
    // between its halves. The UTF-32 LE mark begins with the UTF-16 LE mark, so the longer one
    // must win. Literals with zero bytes need an explicit length, or the string would end at the
    // first zero.
    const std::vector<LineCase> cases = {
        {"empty", "", {}},
        {"mark only", "\xEF\xBB\xBF", {}},
        {"one line without end", "x", {L"x"}},
        {"line ends", "a\r\nb\rc\nd", {L"a", L"b", L"c", L"d"}},
        {"final line end adds no line", "a\n", {L"a"}},
        {"empty lines", "\n\r\n\r", {L"", L"", L""}},
        {"LF CR is two ends", "a\n\rb", {L"a", L"", L"b"}},
        {"CR LF across blocks", std::string(kBlock - 1, 'a') + "\r\nb", {longA, L"b"}},
        {"UTF-8 character across blocks", std::string(kBlock - 1, 'a') + "\xE2\x82\xAC", {longA + L"\u20AC"}},
        {"UTF-8 mark and invalid bytes", "\xEF\xBB\xBFx\xE2\x82y\xC0\xAF", {L"x\uFFFDy\uFFFD\uFFFD"}},
        {"UTF-8 cut at the end", "x\xF0\x9F\x98", {L"x\uFFFD"}},
        {"UTF-16 LE", "\xFF\xFE" + Utf16(L"a\r\n\u00E9\U0001F600"), {L"a", L"\u00E9\U0001F600"}},
        {"UTF-16 surrogate pair across blocks",
         "\xFF\xFE" + Utf16(std::wstring(kBlock / 2 - 2, L'a') + L"\U0001F600"),
         {std::wstring(kBlock / 2 - 2, L'a') + L"\U0001F600"}},
        {"UTF-16 unpaired surrogates and an odd byte",
         "\xFF\xFE" +
             Utf16(L"\xDC00"
                   L"a\xD800") +
             "b",
         {L"\uFFFDa\uFFFD\uFFFD"}},
        {"UTF-16 BE", std::string("\xFE\xFF\x00\x61\x00\x0A\x20\xAC", 8), {L"a", L"\u20AC"}},
        {"UTF-32 LE",
         std::string("\xFF\xFE\x00\x00\x61\x00\x00\x00\x00\xF6\x01\x00\x00\x00\x11\x00", 16),
         {L"a\U0001F600\uFFFD"}},
        {"UTF-32 BE", std::string("\x00\x00\xFE\xFF\x00\x00\x00\x62\x00\x00\xD8\x00\x00\x00", 14), {L"b\uFFFD\uFFFD"}},
    };
    Tests::TemporaryDirectory folder;
    for (const auto& c : cases) {
        const std::wstring path = folder.File(L"lines.txt");
        Tests::WriteTextFile(path, c.bytes);
        EXPECT_EQ(Shown(ReadLines(path)), Shown(c.lines)) << c.name;
        // Shortened forms can agree while long lines differ in the middle, so the full lines are
        // compared too.
        EXPECT_EQ(ReadLines(path), c.lines) << c.name;
    }
}

TEST(TextLineReader, ALineOverTheBoundIsRefusedWithItsNumber) {
    Tests::TemporaryDirectory folder;
    const std::wstring path = folder.File(L"long.txt");
    Tests::WriteTextFile(path, "short\r\n" + std::string(3 * kBlock, 'x') + "\r\nafter\r\n");
    // A line of exactly 196,608 characters is still within the bound; one less must refuse it.
    EXPECT_EQ(ReadLines(path, 3 * kBlock).size(), 3u);
    try {
        (void)ReadLines(path, 3 * kBlock - 1);
        FAIL() << "no error";
    } catch (const Base::InvalidOperationError& error) {
        EXPECT_EQ(Narrow(error.Message()), "Line 2 of '" + Narrow(path) + "' is longer than 196607 characters");
    }
}

TEST(TextLineReader, AMissingFileIsAnIoErrorWithTheWindowsErrorInside) {
    Tests::TemporaryDirectory folder;
    const std::wstring path = folder.File(L"missing.txt");
    try {
        TextLineReader reader(path, 10);
        FAIL() << "no error";
    } catch (const Base::IoError& error) {
        EXPECT_EQ(Narrow(error.Message()), "Could not read the file '" + Narrow(path) + "'");
        // The cast succeeds only if the error carries a nested exception, which is how the
        // underlying cause stays available.
        EXPECT_NE(dynamic_cast<const std::nested_exception*>(&error), nullptr);
    }
}

TEST(ReadAllText, KeepsLineEndsAndDropsOnlyTheMark) {
    Tests::TemporaryDirectory folder;
    const std::wstring path = folder.File(L"all.txt");
    // Only the leading mark goes; the same character at the end is text and must stay.
    Tests::WriteTextFile(path, "\xFF\xFE" + Utf16(L"a\r\nb\rc\n\uFEFF"));
    EXPECT_EQ(ReadAllText(path), L"a\r\nb\rc\n\uFEFF");
    Tests::WriteTextFile(path, "a\r\n\xFF");
    EXPECT_EQ(ReadAllText(path), L"a\r\n\uFFFD");
}

}  // namespace
}  // namespace Fenwix::Launcher::Win32
