#include <gtest/gtest.h>

#include "Launcher/Base/UrlEncoding.h"

namespace Fenwix::Launcher::Base {
namespace {

struct EncodingCase {
    const wchar_t* input;
    const wchar_t* formEncoded;
    const wchar_t* dataString;
};

void PrintTo(const EncodingCase& value, std::ostream* out) {
    *out << ::testing::PrintToString(std::wstring(value.input));
}

class UrlEncodingOfOneValue : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(UrlEncodingOfOneValue, FormEncodesAndEscapesAsDataString) {
    EXPECT_EQ(Base::UrlEncoding::FormEncode(GetParam().input), GetParam().formEncoded);
    EXPECT_EQ(Base::UrlEncoding::EscapeDataString(GetParam().input), GetParam().dataString);
}

INSTANTIATE_TEST_SUITE_P(
    Values, UrlEncodingOfOneValue,
    ::testing::Values(EncodingCase{L"", L"", L""}, EncodingCase{L"AZaz09", L"AZaz09", L"AZaz09"},
                      EncodingCase{L"Customer 7", L"Customer+7", L"Customer%207"},
                      EncodingCase{L"App.One:1.2.0", L"App.One%3a1.2.0", L"App.One%3A1.2.0"},
                      EncodingCase{L"-_.!*()", L"-_.!*()", L"-_.%21%2A%28%29"}, EncodingCase{L"~", L"%7e", L"~"},
                      EncodingCase{L"a/b?c#d&e=f+g%", L"a%2fb%3fc%23d%26e%3df%2bg%25", L"a%2Fb%3Fc%23d%26e%3Df%2Bg%25"},
                      EncodingCase{L"'\"<>\\", L"%27%22%3c%3e%5c", L"%27%22%3C%3E%5C"},
                      EncodingCase{L"\t\r\n", L"%09%0d%0a", L"%09%0D%0A"},
                      EncodingCase{L"\u00e9", L"%c3%a9", L"%C3%A9"},
                      EncodingCase{L"\u20ac", L"%e2%82%ac", L"%E2%82%AC"},
                      EncodingCase{L"\U0001F600", L"%f0%9f%98%80", L"%F0%9F%98%80"}));

TEST(UrlEncoding, WritesALoneSurrogateAsTheReplacementCharacter) {
    const std::wstring broken(1, static_cast<wchar_t>(0xD800));
    EXPECT_EQ(Base::UrlEncoding::FormEncode(broken), L"%ef%bf%bd");
    EXPECT_EQ(Base::UrlEncoding::EscapeDataString(broken), L"%EF%BF%BD");
}

TEST(UrlEncoding, QueryJoinsPairsInOrderWithRepeatedKeysAndRawKeys) {
    const std::vector<Base::UrlEncoding::QueryPair> pairs{
        {L"customerId", L"Customer 7"}, {L"installed", L"App.One:1.2.0"}, {L"installed", L"B:2"}, {L"a b", L""}};
    EXPECT_EQ(Base::UrlEncoding::BuildQuery(pairs),
              L"customerId=Customer+7&installed=App.One%3a1.2.0&installed=B%3a2&a b=");
}

TEST(UrlEncoding, AppendQueryAddsQuestionMarkOnlyWithPairs) {
    EXPECT_EQ(Base::UrlEncoding::AppendQuery(L"https://h/p", {}), L"https://h/p");
    EXPECT_EQ(Base::UrlEncoding::AppendQuery(L"https://h/p", {{L"currentVersion", L"0.9"}}),
              L"https://h/p?currentVersion=0.9");
}

struct BaseAddressCase {
    std::optional<std::wstring> configured;
    const wchar_t* expected;
};

void PrintTo(const BaseAddressCase& value, std::ostream* out) {
    *out << (value.configured ? ::testing::PrintToString(*value.configured) : std::string("no setting"));
}

class BaseAddress : public ::testing::TestWithParam<BaseAddressCase> {};

TEST_P(BaseAddress, UsesAnExistingSettingAsItIsWithoutTrailingSlashes) {
    EXPECT_EQ(Base::UrlEncoding::ResolveBaseAddress(GetParam().configured, L"https://built.in/api/"),
              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Settings, BaseAddress,
                         ::testing::Values(BaseAddressCase{std::nullopt, L"https://built.in/api"},
                                           BaseAddressCase{L"", L""}, BaseAddressCase{L"///", L""},
                                           BaseAddressCase{L"https://svc.example/root/", L"https://svc.example/root"},
                                           BaseAddressCase{L"https://svc.example///", L"https://svc.example"},
                                           BaseAddressCase{L"https://svc.example/a/b", L"https://svc.example/a/b"},
                                           BaseAddressCase{L"  ", L"  "}));

}  // namespace
}  // namespace Fenwix::Launcher::Base
