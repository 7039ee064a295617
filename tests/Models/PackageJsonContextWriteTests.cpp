#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "Launcher/Base/Text.h"
#include "Models/JsonTestSupport.h"

namespace Fenwix::Launcher::Tests {
namespace {

using Models::FileLocation;
using Models::PackageFile;
using Models::PackageManifest;

struct EscapeCase {
    std::wstring text;
    const char* written;
};

void PrintTo(const EscapeCase& test, std::ostream* out) { *out << test.written; }

class StringEscapes : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(StringEscapes, KeepTheOutputPlainAscii) {
    EXPECT_EQ(Contract().String().WriteUtf8(GetParam().text), "\"" + std::string(GetParam().written) + "\"");
}

INSTANTIATE_TEST_SUITE_P(
    Contract, StringEscapes,
    ::testing::Values(EscapeCase{L"plain text 0-9 A-Z a-z", "plain text 0-9 A-Z a-z"},
                      EscapeCase{L" !#$%()*,-./:;=?@[]^_{|}~", " !#$%()*,-./:;=?@[]^_{|}~"},
                      EscapeCase{L"\"", "\\u0022"}, EscapeCase{L"&", "\\u0026"}, EscapeCase{L"'", "\\u0027"},
                      EscapeCase{L"+", "\\u002B"}, EscapeCase{L"<", "\\u003C"}, EscapeCase{L">", "\\u003E"},
                      EscapeCase{L"`", "\\u0060"}, EscapeCase{L"\\", "\\\\"}, EscapeCase{L"\b", "\\b"},
                      EscapeCase{L"\t", "\\t"}, EscapeCase{L"\n", "\\n"}, EscapeCase{L"\f", "\\f"},
                      EscapeCase{L"\r", "\\r"}, EscapeCase{std::wstring(1, L'\0'), "\\u0000"},
                      EscapeCase{L"\x1F", "\\u001F"}, EscapeCase{L"\x7F", "\\u007F"}, EscapeCase{L"\x80", "\\u0080"},
                      EscapeCase{L"\u00E9", "\\u00E9"}, EscapeCase{L"\u20AC", "\\u20AC"},
                      EscapeCase{L"\uFFFF", "\\uFFFF"}, EscapeCase{L"\U0001F600", "\\uD83D\\uDE00"},
                      EscapeCase{L"a+b=c", "a\\u002Bb=c"}, EscapeCase{L"", ""}));

TEST(ContractWriting, EveryMemberIsWrittenInOrderWithNullForAbsentValues) {
    EXPECT_EQ(Contract().PackageManifest().Write(PackageManifest{}),
              LR"({"packageId":null,"packageVersion":null,"installPath":null,"launch":null,"uninstall":null,)"
              LR"("startMenuName":null,"autoStart":true,"shutdownEvent":null,"files":null})");
    EXPECT_EQ(Contract().ApiErrorResponse().Write(Models::ApiErrorResponse{}),
              LR"({"errorCode":null,"message":null,"metadata":null,"status":0})");
}

TEST(ContractWriting, NothingAtTheRootIsNull) {
    EXPECT_EQ(Contract().PackageManifest().Write(std::nullopt), L"null");
    EXPECT_EQ(Contract().TelemetryReport().Write(std::nullopt), L"null");
    EXPECT_EQ(Contract().PackageVersionInfoArray().Write(std::nullopt), L"null");
}

TEST(ContractWriting, ArraysHoldTheirEntriesAndLocationsTheirNames) {
    PackageManifest manifest;
    manifest.PackageId = L"A";
    manifest.AutoStart = false;
    manifest.Files = Models::PackageFileList{PackageFile{L"a.exe", L"01", FileLocation::PackageContent}, std::nullopt,
                                             PackageFile{L"u.hkcu.reg", L"02", FileLocation::Registry},
                                             PackageFile{L"x", L"03", static_cast<FileLocation>(7)}};
    EXPECT_EQ(Contract().PackageManifest().Write(manifest),
              LR"({"packageId":"A","packageVersion":null,"installPath":null,"launch":null,"uninstall":null,)"
              LR"("startMenuName":null,"autoStart":false,"shutdownEvent":null,"files":[)"
              LR"({"name":"a.exe","hash":"01","location":"PackageContent"},null,)"
              LR"({"name":"u.hkcu.reg","hash":"02","location":"Registry"},{"name":"x","hash":"03","location":7}]})");
    EXPECT_EQ(Contract().PackageFileArray().Write(Models::PackageFileList{}), L"[]");
    EXPECT_EQ(Contract().String().Write(std::wstring()), L"\"\"");
}

TEST(ContractWriting, AnyValueIsWrittenAsReadInKeyOrderWithTheSameEscapes) {
    const auto body = Contract().ApiErrorResponse().Read(
        R"({"status":409,"metadata":{"zeta":[1,-2,0.5,true,null,"caf\u00e9+"],"alpha":{}},"errorCode":12,"message":"x"})");
    EXPECT_EQ(Contract().ApiErrorResponse().Write(body),
              LR"({"errorCode":12,"message":"x","metadata":{"zeta":[1,-2,0.5,true,null,"caf\u00E9\u002B"],"alpha":{}},)"
              LR"("status":409})");
}

TEST(ContractWriting, TextBytesAndStreamCarryTheSameDocument) {
    PackageManifest manifest;
    manifest.PackageId = L"Caf\u00E9 <1>";
    const std::wstring text = Contract().PackageManifest().Write(manifest);
    const std::string bytes = Contract().PackageManifest().WriteUtf8(manifest);
    std::ostringstream stream;
    Contract().PackageManifest().Write(manifest, stream);
    EXPECT_EQ(Base::Text::ToUtf8(text), bytes);
    EXPECT_EQ(stream.str(), bytes);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
}

TEST(ContractWriting, WrittenDocumentsReadBackToTheSameValue) {
    Models::ApiErrorResponse body{7, L"\u00C4rger \"quoted\" \\ \U0001F600\t+", Models::JsonElement(nullptr), -3};
    EXPECT_EQ(Contract().ApiErrorResponse().Read(Contract().ApiErrorResponse().WriteUtf8(body)), body);
    const Models::PackageVersionInfoList list{Models::PackageVersionInfo{L"a", std::nullopt}, std::nullopt};
    EXPECT_EQ(Contract().PackageVersionInfoArray().Read(Contract().PackageVersionInfoArray().WriteUtf8(list)), list);
}

}  // namespace
}  // namespace Fenwix::Launcher::Tests
