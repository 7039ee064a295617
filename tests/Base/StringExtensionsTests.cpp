#include <gtest/gtest.h>

#include "Launcher/Base/StringExtensions.h"

namespace Fenwix::Launcher::Base {
namespace {

struct TruncateCase {
    int maxLength;
    const wchar_t* expected;
};

class TruncateSixCharacters : public ::testing::TestWithParam<TruncateCase> {};

TEST_P(TruncateSixCharacters, ShortensWithEllipsisOnlyWhenThereIsRoom) {
    EXPECT_EQ(StringExtensions::Truncate(L"abcdef", GetParam().maxLength), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Lengths, TruncateSixCharacters,
                         ::testing::Values(TruncateCase{7, L"abcdef"}, TruncateCase{6, L"abcdef"},
                                           TruncateCase{5, L"ab..."}, TruncateCase{4, L"a..."}, TruncateCase{3, L"..."},
                                           TruncateCase{2, L"ab"}, TruncateCase{1, L"a"}, TruncateCase{0, L""}));

TEST(Truncate, CountsUtf16Units) { EXPECT_EQ(StringExtensions::Truncate(L"\U0001F600\U0001F600", 2), L"\U0001F600"); }

TEST(Truncate, RejectsNegativeLength) { EXPECT_THROW((void)StringExtensions::Truncate(L"abc", -1), std::exception); }

}  // namespace
}  // namespace Fenwix::Launcher::Base
