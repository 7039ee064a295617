#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Models/JsonTestSupport.h"

namespace Fenwix::Launcher::Tests {
namespace {

using Models::FileLocation;
using ::testing::HasSubstr;

enum class Document { VersionList, DownloadInfo, ErrorBody, Manifest, Report };

void ReadAs(Document document, std::string_view json) {
    switch (document) {
        case Document::VersionList:
            (void)Contract().PackageVersionInfoArray().Read(json);
            break;
        case Document::DownloadInfo:
            (void)Contract().PackageDownloadInfo().Read(json);
            break;
        case Document::ErrorBody:
            (void)Contract().ApiErrorResponse().Read(json);
            break;
        case Document::Manifest:
            (void)Contract().PackageManifest().Read(json);
            break;
        case Document::Report:
            (void)Contract().TelemetryReport().Read(json);
            break;
    }
}

// A valid manifest whose single file entry has the given "location" value.
std::string ManifestWithLocation(std::string_view location) {
    return R"({"packageId":"App","packageVersion":"1.0","installPath":"Apps","files":[{"name":"a.hkcu.reg","hash":"AB","location":)" +
           std::string(location) + "}]}";
}

std::string Nested(int levels, std::string_view inner = "") {
    return std::string(static_cast<std::size_t>(levels), '[') + std::string(inner) +
           std::string(static_cast<std::size_t>(levels), ']');
}

struct RejectedDocument {
    const char* name;
    Document document;
    std::string json;
    const wchar_t* messagePart;
};

void PrintTo(const RejectedDocument& test, std::ostream* out) { *out << test.json; }

class RejectedDocuments : public ::testing::TestWithParam<RejectedDocument> {};

TEST_P(RejectedDocuments, FailWithAReadErrorThatSaysWhatBrokeWhere) {
    const std::wstring message = ReadErrorOf([] { ReadAs(GetParam().document, GetParam().json); });
    EXPECT_THAT(message, HasSubstr(GetParam().messagePart));
}

const std::string ValidManifestHead = R"({"packageId":"App","packageVersion":"1.0","installPath":"Apps",)";

INSTANTIATE_TEST_SUITE_P(
    Contract, RejectedDocuments,
    ::testing::Values(
        // Keys match exactly: a key in another case is unlisted, so the required key is missing.
        RejectedDocument{"KeyInOtherCase", Document::VersionList, R"([{"PackageId":"a","version":"1"}])",
                         L"PackageVersionInfo at $[0] lacks the required key(s) 'packageId'"},
        RejectedDocument{"MissingRequiredKeys", Document::DownloadInfo, R"({"downloadBaseUri":"https://h"})",
                         L"lacks the required key(s) 'full', 'packageManifestHash'"},
        RejectedDocument{"MissingFiles", Document::Manifest,
                         R"({"packageId":"A","packageVersion":"1","installPath":"A"})",
                         L"PackageManifest at $ lacks the required key(s) 'files'"},
        RejectedDocument{"MissingKeyInNestedEntry", Document::Manifest,
                         ValidManifestHead + R"("files":[{"name":"a","location":0}]})",
                         L"PackageFile at $.files[0] lacks the required key(s) 'hash'"},
        // Roots of the wrong kind.
        RejectedDocument{"ObjectForArray", Document::VersionList, R"({"packageId":"a","version":"1"})",
                         L"at $ must be an array"},
        RejectedDocument{"ArrayForObject", Document::ErrorBody, "[]", L"must be an object of type ApiErrorResponse"},
        RejectedDocument{"ScalarForObject", Document::Manifest, "\"text\"", L"not a string"},
        // Strict value kinds.
        RejectedDocument{"BooleanNull", Document::Manifest, ValidManifestHead + R"("autoStart":null,"files":[]})",
                         L"at $.autoStart must be true or false, not null"},
        RejectedDocument{"BooleanAsText", Document::Manifest, ValidManifestHead + R"("autoStart":"false","files":[]})",
                         L"at $.autoStart must be true or false, not a string"},
        RejectedDocument{"BooleanAsNumber", Document::Manifest, ValidManifestHead + R"("autoStart":0,"files":[]})",
                         L"not the number 0"},
        RejectedDocument{"TextAsNumber", Document::ErrorBody, R"({"message":5})", L"at $.message must be a string"},
        RejectedDocument{"IntegerAsText", Document::ErrorBody, R"({"status":"500"})",
                         L"at $.status must be a 32-bit integer, not a string"},
        RejectedDocument{"IntegerWithFraction", Document::ErrorBody, R"({"status":500.0})", L"not the number 500.0"},
        RejectedDocument{"IntegerWithExponent", Document::ErrorBody, R"({"status":5e2})", L"not the number 5e2"},
        RejectedDocument{"IntegerAboveRange", Document::ErrorBody, R"({"status":2147483648})",
                         L"not the number 2147483648"},
        RejectedDocument{"IntegerBelowRange", Document::ErrorBody, R"({"status":-2147483649})",
                         L"not the number -2147483649"},
        RejectedDocument{"IntegerBeyond64Bits", Document::ErrorBody, R"({"status":123456789012345678901234567890})",
                         L"at $.status must be a 32-bit integer"},
        RejectedDocument{"OptionalIntegerAsText", Document::ErrorBody, R"({"errorCode":"7"})",
                         L"at $.errorCode must be a 32-bit integer"},
        RejectedDocument{"IntegerNull", Document::ErrorBody, R"({"status":null})", L"not null"},
        RejectedDocument{"ArrayAsObject", Document::Manifest, ValidManifestHead + R"("files":{}})",
                         L"at $.files must be an array"},
        RejectedDocument{"EntryAsText", Document::Manifest, ValidManifestHead + R"("files":["a"]})",
                         L"at $.files[0] must be an object of type PackageFile"},
        RejectedDocument{"NestedObjectAsArray", Document::Report, R"({"systemInfo":[]})",
                         L"at $.systemInfo must be an object of type SystemInfo"},
        // FileLocation forms.
        RejectedDocument{"LocationUnknownName", Document::Manifest, ManifestWithLocation(R"("Reg")"),
                         L"at $.files[0].location must be a FileLocation name or 32-bit integer, not the string 'Reg'"},
        RejectedDocument{"LocationNull", Document::Manifest, ManifestWithLocation("null"), L"not null"},
        RejectedDocument{"LocationWithFraction", Document::Manifest, ManifestWithLocation("1.0"),
                         L"not the number 1.0"},
        RejectedDocument{"LocationEmpty", Document::Manifest, ManifestWithLocation(R"("  ")"), L"not the string"},
        RejectedDocument{"LocationNameList", Document::Manifest, ManifestWithLocation(R"("Registry,PackageContent")"),
                         L"not the string"},
        RejectedDocument{"LocationTextAboveRange", Document::Manifest, ManifestWithLocation(R"("2147483648")"),
                         L"not the string"},
        RejectedDocument{"LocationAboveRange", Document::Manifest, ManifestWithLocation("4294967296"),
                         L"not the number 4294967296"},
        RejectedDocument{"LocationBoolean", Document::Manifest, ManifestWithLocation("true"), L"not true"},
        // Syntax outside RFC 8259.
        RejectedDocument{"BlockComment", Document::ErrorBody, "/* note */ {}", L"Invalid JSON at $"},
        RejectedDocument{"LineComment", Document::ErrorBody, "{} // note", L"Invalid JSON"},
        RejectedDocument{"CommentInsideObject", Document::ErrorBody, "{\"status\":1 /* note */}", L"Invalid JSON"},
        RejectedDocument{"TrailingCommaInObject", Document::ErrorBody, R"({"message":"a",})", L"Invalid JSON"},
        RejectedDocument{"TrailingCommaInArray", Document::VersionList, R"([{"packageId":"a","version":"1"},])",
                         L"Invalid JSON"},
        RejectedDocument{"TrailingCommaInSkippedValue", Document::ErrorBody, R"({"extra":[1,2,]})", L"Invalid JSON"},
        RejectedDocument{"SecondValue", Document::ErrorBody, "{} {}", L"Invalid JSON"},
        RejectedDocument{"SecondNull", Document::ErrorBody, "null null", L"Invalid JSON"},
        RejectedDocument{"TrailingText", Document::VersionList, "[]x", L"Invalid JSON"},
        RejectedDocument{"EmptyDocument", Document::ErrorBody, "", L"Invalid JSON"},
        RejectedDocument{"WhiteSpaceOnly", Document::ErrorBody, " \r\n\t", L"Invalid JSON"},
        RejectedDocument{"SingleQuotes", Document::ErrorBody, "{'message':'a'}", L"Invalid JSON"},
        RejectedDocument{"UnquotedKey", Document::ErrorBody, "{message:\"a\"}", L"Invalid JSON"},
        RejectedDocument{"LeadingZero", Document::ErrorBody, R"({"status":012})", L"Invalid JSON"},
        RejectedDocument{"NotANumber", Document::ErrorBody, R"({"status":NaN})", L"Invalid JSON"},
        RejectedDocument{"UnknownEscape", Document::ErrorBody, R"({"message":"\x41"})", L"Invalid JSON at $.message"},
        RejectedDocument{"LoneSurrogateEscape", Document::ErrorBody, R"({"message":"\ud800"})", L"Invalid JSON"},
        RejectedDocument{"RawControlCharacter", Document::ErrorBody, "{\"message\":\"a\tb\"}", L"Invalid JSON"},
        RejectedDocument{"InvalidUtf8InText", Document::ErrorBody, "{\"message\":\"\xFF\"}", L"Invalid JSON"},
        RejectedDocument{"OverlongUtf8", Document::ErrorBody, "{\"message\":\"\xC0\xAF\"}", L"Invalid JSON"},
        RejectedDocument{"EncodedSurrogate", Document::ErrorBody, "{\"message\":\"\xED\xA0\x80\"}", L"Invalid JSON"},
        RejectedDocument{"InvalidUtf8InKey", Document::ErrorBody, "{\"\xE2\x82\":1}", L"Invalid JSON"},
        RejectedDocument{"ByteOrderMarkTwice", Document::ErrorBody, "\xEF\xBB\xBF\xEF\xBB\xBF{}", L"Invalid JSON"},
        RejectedDocument{"NumberOverflow", Document::ErrorBody, R"({"status":1e999})", L"Invalid JSON"},
        // Nesting: the root object plus 64 arrays are 65 levels.
        RejectedDocument{"NestingOf65", Document::ErrorBody, "{\"extra\":" + Nested(64) + "}",
                         L"nests deeper than 64 levels"},
        RejectedDocument{"NestingOf65InAnyValue", Document::ErrorBody, "{\"metadata\":" + Nested(64) + "}",
                         L"nests deeper than 64 levels"}),
    [](const ::testing::TestParamInfo<RejectedDocument>& info) { return std::string(info.param.name); });

TEST(ContractReading, KeysGivenNullAreAcceptedForRequiredTextMembers) {
    const auto list = Contract().PackageVersionInfoArray().Read(R"([{"packageId":null,"version":null}])");
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 1U);
    ASSERT_TRUE((*list)[0].has_value());
    EXPECT_FALSE((*list)[0]->PackageId.has_value());
    EXPECT_FALSE((*list)[0]->Version.has_value());
}

TEST(ContractReading, NullEntriesStayInArraysAsAbsentEntries) {
    const auto list = Contract().PackageVersionInfoArray().Read(R"([null,{"packageId":"a","version":"1"},null])");
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 3U);
    EXPECT_FALSE((*list)[0].has_value());
    EXPECT_EQ((*list)[1]->PackageId, L"a");
    EXPECT_FALSE((*list)[2].has_value());
}

TEST(ContractReading, UnlistedKeysAreSkippedAtAnyDepth) {
    const auto list = Contract().PackageVersionInfoArray().Read(
        R"([{"extra":{"deep":[1,{"packageId":5,"x":[true,null,"s",-1.5e3]}]},"packageId":"a","version":"1",)"
        R"("PackageId":7,"more":[[[]]],"last":{}}])");
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(*list, Models::PackageVersionInfoList({Models::PackageVersionInfo{L"a", L"1"}}));
}

TEST(ContractReading, DeepUnlistedValuesPassWithin64Levels) {
    // The root object and 63 arrays: 64 levels.
    const auto body = Contract().ApiErrorResponse().Read("{\"extra\":" + Nested(63, "1") + ",\"status\":3}");
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(body->Status, 3);
    EXPECT_TRUE(Contract().JsonElement().Read(Nested(64)).has_value());
    EXPECT_THAT(ReadErrorOf([] { (void)Contract().JsonElement().Read(Nested(65)); }), HasSubstr(L"deeper than 64"));
}

TEST(ContractReading, NullRootGivesNothingForEveryServedType) {
    const std::string_view null = " null ";
    EXPECT_FALSE(Contract().PackageVersionInfoArray().Read(null).has_value());
    EXPECT_FALSE(Contract().PackageDownloadInfo().Read(null).has_value());
    EXPECT_FALSE(Contract().ApiErrorResponse().Read(null).has_value());
    EXPECT_FALSE(Contract().PackageManifest().Read(null).has_value());
    EXPECT_FALSE(Contract().TelemetryReport().Read(null).has_value());
    EXPECT_FALSE(Contract().Boolean().Read(null).has_value());
    EXPECT_FALSE(Contract().Int32().Read(null).has_value());
    EXPECT_FALSE(Contract().NullableInt32().Read(null).has_value());
    EXPECT_FALSE(Contract().String().Read(null).has_value());
    EXPECT_FALSE(Contract().JsonElement().Read(null).has_value());
    EXPECT_FALSE(Contract().FileLocation().Read(null).has_value());
    EXPECT_FALSE(Contract().PackageFile().Read(null).has_value());
    EXPECT_FALSE(Contract().OperationIssueArray().Read(null).has_value());
    EXPECT_FALSE(Contract().BrowserInfoArray().Read(null).has_value());
}

TEST(ContractReading, ByteOrderMarkAndSurroundingWhiteSpaceAreSkipped) {
    const auto body = Contract().ApiErrorResponse().Read("\xEF\xBB\xBF \r\n\t{\"status\":4} \n");
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(body->Status, 4);
}

TEST(ContractReading, SharedContractServesSeveralThreadsFromItsFirstUse) {
    const std::string json = R"([{"packageId":"a","version":"1"},{"packageId":"b","version":"2","x":[{}]}])";
    std::vector<std::optional<Models::PackageVersionInfoList>> results(8);
    std::vector<std::thread> threads;
    for (auto& result : results) {
        threads.emplace_back([&] {
            for (int round = 0; round < 200; ++round) {
                result = Models::PackageJsonContext::Default().PackageVersionInfoArray().Read(json);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto& result : results) {
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->size(), 2U);
        EXPECT_EQ((*result)[1]->Version, L"2");
    }
}

TEST(ContractReading, TextAndStreamInputGiveTheSameValue) {
    const std::string json = "\xEF\xBB\xBF{\"message\":\"caf\xC3\xA9 \\u00e9 \\ud83d\\ude00 \\\"q\\\" \\n\"}";
    std::istringstream stream(json);
    const auto fromBytes = Contract().ApiErrorResponse().Read(json);
    const auto fromStream = Contract().ApiErrorResponse().Read(stream);
    const auto fromText = Contract().ApiErrorResponse().Read(
        std::wstring(L"{\"message\":\"caf\u00e9 \\u00e9 \U0001F600 \\\"q\\\" \\n\"}"));
    ASSERT_TRUE(fromBytes.has_value());
    EXPECT_EQ(fromBytes->Message, L"caf\u00e9 \u00e9 \U0001F600 \"q\" \n");
    EXPECT_EQ(fromStream, fromBytes);
    EXPECT_EQ(fromText, fromBytes);
    EXPECT_EQ(Contract().ApiErrorResponse().Read(std::wstring(L"\uFEFF{\"status\":1}"))->Status, 1);
}

TEST(ContractReading, AbsentKeysTakeTheEmptyValueOfTheirKind) {
    const auto body = Contract().ApiErrorResponse().Read("{}");
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(*body, Models::ApiErrorResponse{});
    EXPECT_FALSE(body->ErrorCode.has_value());
    EXPECT_FALSE(body->Message.has_value());
    EXPECT_FALSE(body->Metadata.has_value());
    EXPECT_EQ(body->Status, 0);
}

TEST(ContractReading, AnyValueIsHeldAsReceivedNullIncluded) {
    const auto body = Contract().ApiErrorResponse().Read(R"({"metadata":{"z":[1,-2,3.5,"s",true,null,{}],"a":{}}})");
    ASSERT_TRUE(body.has_value() && body->Metadata.has_value());
    EXPECT_EQ(body->Metadata->dump(), R"({"z":[1,-2,3.5,"s",true,null,{}],"a":{}})");
    const auto nullMetadata = Contract().ApiErrorResponse().Read(R"({"metadata":null,"errorCode":null})");
    ASSERT_TRUE(nullMetadata->Metadata.has_value());
    EXPECT_TRUE(nullMetadata->Metadata->is_null());
    EXPECT_FALSE(nullMetadata->ErrorCode.has_value());
    EXPECT_EQ(Contract().ApiErrorResponse().Read(R"({"metadata":"x"})")->Metadata, Models::JsonElement("x"));
}

TEST(ContractReading, IntegersAtTheEdgesOf32Bits) {
    EXPECT_EQ(Contract().Int32().Read("2147483647"), 2147483647);
    EXPECT_EQ(Contract().Int32().Read("-2147483648"), -2147483647 - 1);
    EXPECT_EQ(Contract().Int32().Read("-0"), 0);
    EXPECT_EQ(Contract().ApiErrorResponse().Read(R"({"errorCode":-7})")->ErrorCode, -7);
}

TEST(ContractReading, ManifestAutoStartIsTrueWhenAbsent) {
    const std::string files = R"("files":[]})";
    EXPECT_TRUE(Contract().PackageManifest().Read(ValidManifestHead + files)->AutoStart);
    EXPECT_FALSE(Contract().PackageManifest().Read(ValidManifestHead + R"("autoStart":false,)" + files)->AutoStart);
    EXPECT_TRUE(Contract().PackageManifest().Read(ValidManifestHead + R"("autoStart":true,)" + files)->AutoStart);
}

struct LocationCase {
    const char* name;
    const char* json;
    std::int32_t expected;
};

void PrintTo(const LocationCase& test, std::ostream* out) { *out << test.json; }

class FileLocationForms : public ::testing::TestWithParam<LocationCase> {};

TEST_P(FileLocationForms, ReadAsTheirValue) {
    const auto manifest = Contract().PackageManifest().Read(ManifestWithLocation(GetParam().json));
    ASSERT_TRUE(manifest.has_value());
    EXPECT_EQ(static_cast<std::int32_t>((*manifest->Files)[0]->Location), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Contract, FileLocationForms,
    ::testing::Values(LocationCase{"Name", R"("Registry")", 1}, LocationCase{"LowerCase", R"("registry")", 1},
                      LocationCase{"UpperCase", R"("REGISTRY")", 1}, LocationCase{"MixedCase", R"("rEgIsTrY")", 1},
                      LocationCase{"Blanks", R"("  Registry  ")", 1},
                      LocationCase{"TabsAndLines", R"("\tregistry\r\n")", 1}, LocationCase{"Number", "1", 1},
                      LocationCase{"NumberText", R"("1")", 1}, LocationCase{"NumberTextWithBlanks", R"(" 1 ")", 1},
                      LocationCase{"SignedNumberText", R"("+1")", 1},
                      LocationCase{"ContentName", R"("packagecontent")", 0}, LocationCase{"ContentNumber", "0", 0},
                      LocationCase{"UnnamedNumber", "7", 7}, LocationCase{"UnnamedNumberText", R"("7")", 7},
                      LocationCase{"NegativeNumberText", R"("-3")", -3}, LocationCase{"NegativeNumber", "-3", -3}),
    [](const ::testing::TestParamInfo<LocationCase>& info) { return std::string(info.param.name); });

TEST(ContractReading, DownloadInfoWithoutSlimOffersNone) {
    const auto withoutSlim = Contract().PackageDownloadInfo().Read(
        R"({"downloadBaseUri":"https://d","full":"p/full.zip","packageManifestHash":"AB"})");
    const auto slimNull = Contract().PackageDownloadInfo().Read(
        R"({"downloadBaseUri":"https://d","full":"p/full.zip","slim":null,"packageManifestHash":"AB"})");
    const Models::PackageDownloadInfo expected{L"https://d", L"p/full.zip", std::nullopt, L"AB"};
    EXPECT_EQ(withoutSlim, expected);
    EXPECT_EQ(slimNull, expected);
    EXPECT_EQ(Contract()
                  .PackageDownloadInfo()
                  .Read(R"({"slim":"s.zip","downloadBaseUri":"b","full":"f","packageManifestHash":"h"})")
                  ->Slim,
              L"s.zip");
}

TEST(ContractReading, EmptyArrayGivesNoEntries) {
    const auto list = Contract().PackageVersionInfoArray().Read("[]");
    ASSERT_TRUE(list.has_value());
    EXPECT_TRUE(list->empty());
}

TEST(ContractReading, RepeatedKeyKeepsTheLastValue) {
    const auto body = Contract().ApiErrorResponse().Read(R"({"status":1,"status":2,"message":"a","message":null})");
    EXPECT_EQ(body->Status, 2);
    EXPECT_FALSE(body->Message.has_value());
}

TEST(ContractReading, AManifestReadsCompletely) {
    const auto manifest = Contract().PackageManifest().Read(
        R"({"packageId":"Fenwix.Tool","packageVersion":"2.1.0","installPath":"Fenwix\\Tool","launch":"bin\\tool.exe",)"
        R"("uninstall":"bin\\setup.exe /remove","startMenuName":"Tool","autoStart":false,"shutdownEvent":"Tool-Exit",)"
        R"("files":[{"name":"bin\\tool.exe","hash":"0A","location":"PackageContent"},)"
        R"({"name":"Config\\user.hkcu.reg","hash":"0B","location":"Registry"},null]})");
    ASSERT_TRUE(manifest.has_value());
    EXPECT_EQ(manifest->PackageId, L"Fenwix.Tool");
    EXPECT_EQ(manifest->Version, L"2.1.0");
    EXPECT_EQ(manifest->InstallPath, L"Fenwix\\Tool");
    EXPECT_EQ(manifest->Launch, L"bin\\tool.exe");
    EXPECT_EQ(manifest->Uninstall, L"bin\\setup.exe /remove");
    EXPECT_EQ(manifest->StartMenuName, L"Tool");
    EXPECT_FALSE(manifest->AutoStart);
    EXPECT_EQ(manifest->ShutdownEvent, L"Tool-Exit");
    const Models::PackageFileList files{Models::PackageFile{L"bin\\tool.exe", L"0A", FileLocation::PackageContent},
                                        Models::PackageFile{L"Config\\user.hkcu.reg", L"0B", FileLocation::Registry},
                                        std::nullopt};
    EXPECT_EQ(manifest->Files, files);
}

}  // namespace
}  // namespace Fenwix::Launcher::Tests
