#include <windows.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "Launcher/Reports/OperationIssues.h"

namespace Fenwix::Launcher::Reports {
namespace {

OperationIssues IssuesWithMessages(const std::vector<std::wstring>& messages) {
    OperationIssues issues;
    for (const std::wstring& message : messages) {
        issues.Add(L"test-issue", message);
    }
    return issues;
}

struct SummaryCase {
    std::vector<std::wstring> messages;
    std::optional<std::wstring> summary;
};

void PrintTo(const SummaryCase& test, std::ostream* out) { *out << test.messages.size() << " issues"; }

class IssueSummary : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(IssueSummary, QuotesTheFirstThreeMessagesAndCountsTheRest) {
    const OperationIssues issues = IssuesWithMessages(GetParam().messages);
    EXPECT_EQ(issues.GetSummary(), GetParam().summary);
    EXPECT_EQ(issues.Count(), static_cast<std::int32_t>(GetParam().messages.size()));
}

INSTANTIATE_TEST_SUITE_P(Counts, IssueSummary,
                         ::testing::Values(SummaryCase{{}, std::nullopt},
                                           SummaryCase{{L"only one, exactly."}, L"only one, exactly."},
                                           SummaryCase{{L""}, L""}, SummaryCase{{L"a", L"b"}, L"a, b"},
                                           SummaryCase{{L"a", L"b", L"c"}, L"a, b, c"},
                                           SummaryCase{{L"a", L"b", L"c", L"d"}, L"a, b, c (+1 more)"},
                                           SummaryCase{{L"a", L"b", L"c", L"d", L"e"}, L"a, b, c (+2 more)"},
                                           SummaryCase{std::vector<std::wstring>(15, L"x"), L"x, x, x (+12 more)"}));

TEST(OperationIssues, KeepTheOrderOfAddingWithTypeMessageAndTheirOwnTime) {
    OperationIssues issues;
    issues.Add(L"first-issue", L"one");
    ::Sleep(50);
    issues.Add(L"second-issue", L"two");
    ASSERT_EQ(issues.Count(), 2);
    EXPECT_EQ(issues.Items()[0].Type, L"first-issue");
    EXPECT_EQ(issues.Items()[0].Message, L"one");
    EXPECT_EQ(issues.Items()[1].Type, L"second-issue");
    EXPECT_EQ(issues.Items()[1].Message, L"two");
    const std::wregex timestamp(LR"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d\d[+-]\d\d:\d\d)");
    EXPECT_TRUE(std::regex_match(*issues.Items()[0].Timestamp, timestamp)) << *issues.Items()[0].Timestamp;
    EXPECT_TRUE(std::regex_match(*issues.Items()[1].Timestamp, timestamp)) << *issues.Items()[1].Timestamp;
    EXPECT_LT(*issues.Items()[0].Timestamp, *issues.Items()[1].Timestamp);
}

struct TimestampCase {
    SYSTEMTIME time;
    int offsetMinutes;
    const wchar_t* text;
};

void PrintTo(const TimestampCase& test, std::ostream* out) { *out << test.offsetMinutes; }

class TimestampText : public ::testing::TestWithParam<TimestampCase> {};

TEST_P(TimestampText, IsCultureIndependentWithHundredthsAndOffset) {
    EXPECT_EQ(FormatTimestamp(Win32::LocalTime{GetParam().time, GetParam().offsetMinutes}), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, TimestampText,
    ::testing::Values(TimestampCase{{2026, 3, 6, 7, 14, 5, 9, 270}, 60, L"2026-03-07 14:05:09.27+01:00"},
                      TimestampCase{{2026, 12, 6, 19, 0, 0, 0, 999}, 0, L"2026-12-19 00:00:00.99+00:00"},
                      TimestampCase{{2026, 1, 4, 1, 23, 59, 59, 5}, -300, L"2026-01-01 23:59:59.00-05:00"},
                      TimestampCase{{999, 7, 0, 4, 9, 8, 7, 123}, 330, L"0999-07-04 09:08:07.12+05:30"},
                      TimestampCase{{2026, 6, 0, 30, 12, 0, 0, 10}, -570, L"2026-06-30 12:00:00.01-09:30"}));

TEST(OperationIssues, CurrentTimestampHasTheSameForm) {
    EXPECT_TRUE(
        std::regex_match(CurrentTimestamp(), std::wregex(LR"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d\d[+-]\d\d:\d\d)")));
}

}  // namespace
}  // namespace Fenwix::Launcher::Reports
