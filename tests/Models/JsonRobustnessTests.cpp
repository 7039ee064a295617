#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "Models/JsonTestSupport.h"

namespace Fenwix::Launcher::Tests {
namespace {

using ::testing::HasSubstr;

const std::string ValidManifest =
    R"({"packageId":"Fenwix.Tool","packageVersion":"2.1.0","installPath":"Fenwix\\Tool","launch":"bin\\tool.exe",)"
    R"("autoStart":false,"extra":{"list":[1,2.5,-3e2,"caf\u00e9",true,null]},)"
    R"("files":[{"name":"bin\\tool.exe","hash":"0A","location":"PackageContent"},)"
    R"({"name":"c.hkcu.reg","hash":"0B","location":1},null]})";

// Either the document reads or it fails with a JSON read error; nothing else may happen.
void ExpectValueOrReadError(std::string_view document) {
    try {
        (void)Contract().PackageManifest().Read(document);
        (void)Contract().ApiErrorResponse().Read(document);
    } catch (const Base::JsonReadError&) {
    } catch (const std::exception& error) {
        ADD_FAILURE() << "Unexpected error for " << document << ": " << error.what();
    }
}

TEST(JsonRobustness, EveryTruncationOfAValidDocumentIsAReadError) {
    ASSERT_TRUE(Contract().PackageManifest().Read(ValidManifest).has_value());
    for (std::size_t length = 0; length < ValidManifest.size(); ++length) {
        const std::string_view prefix(ValidManifest.data(), length);
        (void)ReadErrorOf([&] { (void)Contract().PackageManifest().Read(prefix); });
    }
}

TEST(JsonRobustness, TenThousandLevelsOfNestingAreAReadError) {
    const std::string arrays(10000, '[');
    const std::string closedArrays = arrays + std::string(10000, ']');
    std::string objects;
    for (int level = 0; level < 10000; ++level) {
        objects += "{\"a\":";
    }
    (void)ReadErrorOf([&] { (void)Contract().PackageManifest().Read(arrays); });
    EXPECT_THAT(ReadErrorOf([&] { (void)Contract().ApiErrorResponse().Read("{\"extra\":" + arrays); }),
                HasSubstr(L"deeper than 64"));
    EXPECT_THAT(ReadErrorOf([&] { (void)Contract().JsonElement().Read(closedArrays); }), HasSubstr(L"deeper than 64"));
    EXPECT_THAT(ReadErrorOf([&] { (void)Contract().ApiErrorResponse().Read("{\"extra\":" + objects); }),
                HasSubstr(L"deeper than 64"));
    EXPECT_THAT(ReadErrorOf([&] { (void)Contract().ApiErrorResponse().Read("{\"metadata\":" + closedArrays + "}"); }),
                HasSubstr(L"deeper than 64"));
}

TEST(JsonRobustness, HugeNumbersAreReadErrors) {
    const std::string manyDigits(400, '9');
    const std::string numbers[] = {"1e999",
                                   "-1e999",
                                   manyDigits,
                                   "-" + manyDigits,
                                   manyDigits + ".5",
                                   "18446744073709551616",
                                   "-9223372036854775809"};
    for (const std::string& number : numbers) {
        (void)ReadErrorOf([&] { (void)Contract().ApiErrorResponse().Read(R"({"status":)" + number + "}"); });
        (void)ReadErrorOf([&] { (void)Contract().Int32().Read(number); });
    }
}

TEST(JsonRobustness, InvalidUtf8AnywhereIsAReadError) {
    for (const char* bytes : {"\xFF", "\x80", "\xC0\x80", "\xC3", "\xE2\x82", "\xED\xB0\x80", "\xF4\x90\x80\x80",
                              "\xF5\x80\x80\x80", "\xF0\x9F\x98"}) {
        const std::string invalid(bytes);
        (void)ReadErrorOf([&] { (void)Contract().ApiErrorResponse().Read("{\"message\":\"" + invalid + "\"}"); });
        (void)ReadErrorOf([&] { (void)Contract().ApiErrorResponse().Read("{\"" + invalid + "\":1}"); });
        (void)ReadErrorOf([&] { (void)Contract().ApiErrorResponse().Read("{\"metadata\":[\"" + invalid + "\"]}"); });
        (void)ReadErrorOf([&] { (void)Contract().ApiErrorResponse().Read(invalid + "{}"); });
    }
}

TEST(JsonRobustness, EmbeddedZeroBytesDoNotEndTheDocument) {
    EXPECT_THAT(ReadErrorOf([] { (void)Contract().ApiErrorResponse().Read(std::string_view("{}\0{", 4)); }),
                HasSubstr(L"zero byte at offset 2"));
    (void)ReadErrorOf([] { (void)Contract().ApiErrorResponse().Read(std::string_view("{}\0", 3)); });
    std::istringstream stream(std::string("[]\0", 3));
    (void)ReadErrorOf([&] { (void)Contract().PackageVersionInfoArray().Read(stream); });
    (void)ReadErrorOf([] { (void)Contract().ApiErrorResponse().Read(std::string_view("{\"message\":\"a\0\"}", 16)); });
}

TEST(JsonRobustness, EverySingleByteChangeEitherReadsOrFailsCleanly) {
    for (std::size_t position = 0; position < ValidManifest.size(); ++position) {
        for (const char replacement : {'{', '}', '[', ']', '"', ',', ':', '\\', '0', ' ', '\0', '\xFF', 'n'}) {
            std::string changed = ValidManifest;
            changed[position] = replacement;
            ExpectValueOrReadError(changed);
        }
    }
}

}  // namespace
}  // namespace Fenwix::Launcher::Tests
