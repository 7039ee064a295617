/*
 * Checks the text helpers for comparing without regard to case, ASCII-only case rules, white space
 * and trailing slashes. Comparison is tested twice: against the upper-case forms for each UTF-16
 * unit from 1 to 0xFFFF, and against a table of whole texts with fixed results. CompareIgnoreCase
 * and EqualsIgnoreCase are always checked as a pair, since one must report 0 exactly when the
 * other reports true.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Launcher/Base/Text.h"

namespace Fenwix::Launcher::Base::Text {
namespace {

// Comparisons promise only a sign, not a size, so results are reduced to -1, 0 or 1 before they
// are compared.
int Sign(int value) { return (value > 0) - (value < 0); }

// The comparison without copies must order and match texts exactly as comparing their upper-case
// forms does, for every UTF-16 unit.
TEST(TextComparison, IgnoringCaseAgreesWithComparingTheUpperCaseFormsForEveryUnit) {
    // Collected and reported once: the loops make 65535 * 5 comparisons, and a broken rule could
    // otherwise flood the output.
    std::vector<std::wstring> disagreements;
    // The counter is wider than a 16-bit wchar_t, which would wrap after 0xFFFF and never end the
    // loop.
    for (unsigned unit = 1; unit <= 0xFFFF; ++unit) {
        const std::wstring text(1, static_cast<wchar_t>(unit));
        const std::wstring upper = ToUpperInvariant(text);
        const std::wstring lower = ToLowerInvariant(text);
        const std::wstring next(1, static_cast<wchar_t>(unit == 0xFFFF ? 1 : unit + 1));
        // Covers both case forms, the neighbouring unit, a longer text with the same start, and a
        // fixed letter.
        for (const std::wstring& other : {upper, lower, next, text + L"x", std::wstring(L"m")}) {
            const int expected = Sign(upper.compare(ToUpperInvariant(other)));
            if (Sign(CompareIgnoreCase(text, other)) != expected || EqualsIgnoreCase(text, other) != (expected == 0)) {
                disagreements.push_back(std::to_wstring(unit) + L" with " + std::to_wstring(other.front()));
            }
        }
    }
    EXPECT_TRUE(disagreements.empty()) << disagreements.size() << " disagreements, first: "
                                       << ToUtf8(disagreements.empty() ? L"" : disagreements.front());
}

TEST(TextComparison, ComparesWholeTextsOrdinallyOnTheirUpperCaseForms) {
    struct Case {
        std::wstring left;
        std::wstring right;
        int sign;
    };
    // The underscore (0x5F) lies between 'A' (0x41) and 'a' (0x61), so its sign of 1 proves that
    // upper-case forms are compared. The sharp s stays one unit and is not expanded to SS; 0xDF
    // against 'S' (0x53) gives 1.
    const std::vector<Case> cases = {
        {L"App.One", L"app.one", 0},
        {L"1.2.0-RC1", L"1.2.0-rc1", 0},
        {L"", L"", 0},
        {L"", L"a", -1},
        {L"a", L"", 1},
        {L"a", L"B", -1},
        {L"ab", L"A", 1},
        {L"_", L"a", 1},
        {L"\u00E9t\u00E9", L"\u00C9T\u00C9", 0},
        {L"stra\u00DFe", L"STRASSE", 1},
        {L"App.One", L"App.Two", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Sign(CompareIgnoreCase(c.left, c.right)), c.sign) << ToUtf8(c.left) << " / " << ToUtf8(c.right);
        EXPECT_EQ(EqualsIgnoreCase(c.left, c.right), c.sign == 0) << ToUtf8(c.left) << " / " << ToUtf8(c.right);
    }
    EXPECT_TRUE(StartsWithIgnoreCase(L"PACKAGE-manifest.json", L"package-"));
    EXPECT_TRUE(EndsWithIgnoreCase(L"Archive.ZIP", L".zip"));
    // A text shorter than the suffix must give false rather than be read before its start.
    EXPECT_FALSE(EndsWithIgnoreCase(L"zip", L".zip"));
    EXPECT_TRUE(LessIgnoreCase{}(L"app.one", L"App.Two"));
    // Texts equal but for case are not less than each other, which ordered containers need to
    // treat them as one key.
    EXPECT_FALSE(LessIgnoreCase{}(L"APP.ONE", L"app.one"));
}

TEST(TextComparison, AsciiRulesChangeOnlyTheAsciiLetters) {
    EXPECT_EQ(ToAsciiLower(L"HTTPS\u00C9"), L"https\u00C9");
    EXPECT_TRUE(EndsWithAsciiIgnoreCase(L"app.HKCU.Reg", L".hkcu.reg"));
    EXPECT_FALSE(EndsWithAsciiIgnoreCase(L"app.hkcu.re\u0120", L".hkcu.reg"));
    EXPECT_FALSE(EndsWithAsciiIgnoreCase(L"reg", L".reg"));
    EXPECT_TRUE(IsAsciiLetter(L'z'));
    EXPECT_FALSE(IsAsciiLetter(L'\u00E9'));
}

// The one white-space rule of blank and trimmed texts everywhere in the program.
TEST(WhiteSpaceRule, TheUnicodeSeparatorsAndControlsAreWhiteSpaceAndNothingElse) {
    const std::wstring white =
        L"\t\n\v\f\r \u0085\u00A0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007"
        L"\u2008\u2009\u200A\u2028\u2029\u202F\u205F\u3000";
    for (const wchar_t unit : white) {
        const std::wstring text(1, unit);
        EXPECT_TRUE(IsBlank(text)) << static_cast<unsigned>(unit);
        EXPECT_EQ(TrimWhiteSpace(text + L"a" + text), L"a") << static_cast<unsigned>(unit);
    }
    // The first entry makes a text of one null character, which is neither empty nor blank. The
    // zero-width characters also count as content.
    const std::vector<wchar_t> notWhite = {0x0000, 0x001F, 0x00AD, 0x180E, 0x200B, 0x2060, 0xFEFF, L'a'};
    for (const wchar_t unit : notWhite) {
        const std::wstring text(1, unit);
        EXPECT_FALSE(IsBlank(text)) << static_cast<unsigned>(unit);
        EXPECT_EQ(TrimWhiteSpace(text), text) << static_cast<unsigned>(unit);
    }
    EXPECT_TRUE(IsBlank(std::optional<std::wstring>()));
    EXPECT_TRUE(IsBlank(std::wstring()));
    // HasText asks only whether the text is non-empty, so a single space counts, although IsBlank
    // is true for it.
    EXPECT_TRUE(HasText(std::wstring(L" ")));
    EXPECT_FALSE(HasText(std::wstring()));
    EXPECT_FALSE(HasText(std::nullopt));
}

TEST(TextShapes, TrimTrailingSlashesKeepsInnerSlashes) {
    EXPECT_EQ(TrimTrailingSlashes(L"https://h//x//"), L"https://h//x");
    EXPECT_EQ(TrimTrailingSlashes(L"/"), L"");
}

}  // namespace
}  // namespace Fenwix::Launcher::Base::Text
