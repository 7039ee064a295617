#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "Launcher/Win32/GrowingBuffer.h"
#include "Launcher/Win32/Handles.h"
#include "Launcher/Win32/Registry.h"
#include "Support/TestEnvironment.h"

namespace Fenwix::Launcher::Win32 {
namespace {

// A stand-in for a call whose data is `text`: it records the capacities it was offered and answers
// like the Windows text calls, naming the size it needs only when told to.
struct FakeTextCall {
    std::wstring text;
    bool namesNeededSize = true;
    std::vector<std::size_t> offered;

    BufferAnswer operator()(wchar_t* buffer, std::size_t capacity) {
        offered.push_back(capacity);
        if (text.size() + 1 > capacity) {
            return BufferAnswer::TooSmall(namesNeededSize ? text.size() + 1 : 0);
        }
        text.copy(buffer, text.size());
        return BufferAnswer::Filled(text.size());
    }
};

// An environment variable of this process for the length of the scope.
class EnvironmentVariable {
public:
    EnvironmentVariable(std::wstring name, const std::wstring& value) : name_(std::move(name)) {
        EXPECT_TRUE(::SetEnvironmentVariableW(name_.c_str(), value.c_str()));
    }
    ~EnvironmentVariable() { ::SetEnvironmentVariableW(name_.c_str(), nullptr); }
    EnvironmentVariable(const EnvironmentVariable&) = delete;
    EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

private:
    std::wstring name_;
};

BufferRead<std::wstring> ReadVariable(const std::wstring& name, BufferBounds bounds) {
    return ReadGrowingText(
        [&](wchar_t* buffer, DWORD size) { return ::GetEnvironmentVariableW(name.c_str(), buffer, size); }, bounds);
}

std::wstring LongText(std::size_t length) {
    std::wstring text;
    while (text.size() < length) {
        text += std::to_wstring(text.size()) + L';';
    }
    text.resize(length);
    return text;
}

// A text of 1000 characters read from a first buffer of 16: whole within the bound, else nothing
// and ERROR_INSUFFICIENT_BUFFER, never a cut text.
TEST(GrowingBufferTest, GrowsToTheNamedSizeOrDoublesUpToTheBound) {
    struct Case {
        const char* label;
        bool namesNeededSize;
        std::size_t maximum;
        std::vector<std::size_t> expectedOffers;
    };
    for (const Case& row : {Case{"named size", true, 4096, {16, 1001}},
                            Case{"no size named", false, 4096, {16, 32, 64, 128, 256, 512, 1024}},
                            Case{"named size above the bound", true, 50, {16}},
                            Case{"doubling up to the bound", false, 50, {16, 32, 50}}}) {
        SCOPED_TRACE(row.label);
        FakeTextCall call{LongText(1000), row.namesNeededSize, {}};

        const BufferRead<std::wstring> read = ReadGrowing<std::wstring>(call, BufferBounds{16, row.maximum, 8});

        const bool fits = row.maximum > call.text.size();
        EXPECT_EQ(read.data, fits ? std::optional<std::wstring>(call.text) : std::nullopt);
        EXPECT_EQ(read.error, static_cast<DWORD>(fits ? ERROR_SUCCESS : ERROR_INSUFFICIENT_BUFFER));
        EXPECT_EQ(call.offered, row.expectedOffers);
    }
}

TEST(GrowingBufferTest, DataThatKeepsGrowingEndsAfterTheLastAttempt) {
    int calls = 0;
    const auto growing = [&](wchar_t*, std::size_t capacity) {
        ++calls;
        return BufferAnswer::TooSmall(capacity + 1);
    };

    const BufferRead<std::wstring> read = ReadGrowing<std::wstring>(growing, BufferBounds{8, 4096, 3});

    EXPECT_FALSE(read.data.has_value());
    EXPECT_EQ(read.error, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(calls, 3);
}

TEST(GrowingBufferTest, RealTextCallsReadWholeStopAtTheBoundAndReportTheirError) {
    const std::wstring name = Tests::UniqueObjectName(L"FenwixGrowing");
    const std::wstring value = LongText(20000);
    const EnvironmentVariable variable(name, value);

    const BufferRead<std::wstring> whole = ReadVariable(name, BufferBounds{16, 32768, 8});
    ASSERT_TRUE(whole.data.has_value());
    EXPECT_EQ(*whole.data, value);

    const BufferRead<std::wstring> bounded = ReadVariable(name, BufferBounds{16, 10000, 8});
    EXPECT_FALSE(bounded.data.has_value());
    EXPECT_EQ(bounded.error, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    const BufferRead<std::wstring> missing = ReadVariable(name + L"Missing", BufferBounds{});
    EXPECT_FALSE(missing.data.has_value());
    EXPECT_EQ(missing.error, static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
}

TEST(GrowingBufferTest, MessageLongerThanTheFirstBufferIsReadWhole) {
    const auto format = [](wchar_t* buffer, DWORD size) {
        return ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                ERROR_ACCESS_DENIED, 0, buffer, size, nullptr);
    };
    const BufferRead<std::wstring> whole = ReadGrowingText(format, BufferBounds{512, 65536, 8});
    ASSERT_TRUE(whole.data.has_value());
    ASSERT_GT(whole.data->size(), 4u);

    const BufferRead<std::wstring> grown = ReadGrowingText(format, BufferBounds{2, 65536, 8});

    EXPECT_EQ(grown.data, whole.data);
}

TEST(GrowingBufferTest, RegistryStringsReadWholeWithoutTheirTrailingNuls) {
    const std::wstring path = L"SOFTWARE\\Fenwix\\GrowingBufferTest";
    const UniqueRegistryKey key = Registry::CreateKey(HKEY_CURRENT_USER, path, KEY_ALL_ACCESS);
    const std::wstring value = LongText(5000);
    std::wstring stored = value + std::wstring(3, L'\0');
    ASSERT_EQ(::RegSetValueExW(key.get(), L"Long", 0, REG_SZ, reinterpret_cast<const BYTE*>(stored.data()),
                               static_cast<DWORD>(stored.size() * sizeof(wchar_t))),
              ERROR_SUCCESS);

    EXPECT_EQ(Registry::ReadString(key.get(), L"Long"), value);
    EXPECT_EQ(Registry::QueryValue(key.get(), L"Missing"), std::nullopt);
    Registry::DeleteTree(HKEY_CURRENT_USER, path);
}

TEST(GrowingBufferTest, TrailingNulsGoAndInnerOnesStay) {
    EXPECT_EQ(WithoutTrailingNuls(std::wstring(L"a\0b\0\0", 5)), std::wstring(L"a\0b", 3));
    EXPECT_EQ(WithoutTrailingNuls(std::wstring(2, L'\0')), L"");
}

}  // namespace
}  // namespace Fenwix::Launcher::Win32
