/*
 * Checks how CrackHttpUrl splits absolute http and https URLs, and that it returns an empty
 * optional for other text instead of throwing. Two parameterized suites hold the accepted and the
 * rejected URLs, so a new case is one more value. A separate test covers the text for a WinHTTP
 * error code.
 */
#include <gtest/gtest.h>

#include "Launcher/Win32/WinHttp.h"

namespace Fenwix::Launcher::Win32 {
namespace {

struct UrlCase {
    const wchar_t* url;
    bool secure;
    const wchar_t* host;
    INTERNET_PORT port;
    const wchar_t* pathAndQuery;
};

// GoogleTest finds this by argument type and names a failing case by its URL.
void PrintTo(const UrlCase& value, std::ostream* out) { *out << ::testing::PrintToString(std::wstring(value.url)); }

class CrackingAnHttpUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(CrackingAnHttpUrl, GivesHostPortAndPathWithQueryButNoFragment) {
    const auto parts = CrackHttpUrl(GetParam().url);
    // Stops the test here, since the lines below dereference the result.
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(parts->secure, GetParam().secure);
    EXPECT_EQ(parts->host, GetParam().host);
    EXPECT_EQ(parts->port, GetParam().port);
    EXPECT_EQ(parts->pathAndQuery, GetParam().pathAndQuery);
}

// A missing port follows the scheme, 443 or 80, and a missing path becomes a slash. The scheme
// matches in either case, while host case and percent escapes stay as written.
INSTANTIATE_TEST_SUITE_P(
    Urls, CrackingAnHttpUrl,
    ::testing::Values(UrlCase{L"https://svc.example/api/v1/track", true, L"svc.example", 443, L"/api/v1/track"},
                      UrlCase{L"https://127.0.0.1:8443/a/b?c=d&e=f#frag", true, L"127.0.0.1", 8443, L"/a/b?c=d&e=f"},
                      UrlCase{L"https://127.0.0.1/a/b.zip#part", true, L"127.0.0.1", 443, L"/a/b.zip"},
                      UrlCase{L"http://localhost", false, L"localhost", 80, L"/"},
                      UrlCase{L"HTTPS://Svc.Example/My%20App/1.0%20beta", true, L"Svc.Example", 443,
                              L"/My%20App/1.0%20beta"}));

class RejectingAUrl : public ::testing::TestWithParam<const wchar_t*> {};

TEST_P(RejectingAUrl, GivesNoneForTextThatIsNotAnAbsoluteHttpUrl) { EXPECT_FALSE(CrackHttpUrl(GetParam())); }

INSTANTIATE_TEST_SUITE_P(Urls, RejectingAUrl,
                         ::testing::Values(L"", L"/api/v1/track", L"svc.example/path", L"ftp://svc.example/a.zip",
                                           L"file:///C:/a.zip", L"https://"));

TEST(DescribeWinHttpError, NamesTheCodeWithAText) {
    const std::wstring text = DescribeWinHttpError(ERROR_WINHTTP_SECURE_CHANNEL_ERROR);
    EXPECT_TRUE(text.ends_with(L" (error 12157)")) << text;
    // The suffix has 14 characters, so at least six more must describe the error.
    EXPECT_GT(text.size(), std::wstring(L" (error 12157)").size() + 5) << text;
}

}  // namespace
}  // namespace Fenwix::Launcher::Win32
