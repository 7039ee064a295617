#include <gtest/gtest.h>

#include <functional>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/ExceptionExtensions.h"
#include "Launcher/Base/Win32ContextException.h"

namespace Fenwix::Launcher::Base {
namespace {

using ExceptionExtensions::GetFullMessage;

// Raises a chain of `depth` nested errors, the outermost named "level 1".
std::exception_ptr NestedChain(int depth) {
    // A std::function, because the lambda has to call itself by name. A depth of 3 gives
    // InvalidOperationError for levels 1 and 2 and IoError for level 3. The depth must be at least
    // 1, or the recursion never meets its end.
    std::function<void(int)> raise = [&](int level) {
        if (level == depth) {
            throw IoError(L"level " + std::to_wstring(level));
        }
        try {
            raise(level + 1);
        } catch (...) {
            std::throw_with_nested(InvalidOperationError(L"level " + std::to_wstring(level)));
        }
    };
    try {
        raise(1);
    } catch (...) {
        // The pointer keeps the whole chain alive after the handler is left.
        return std::current_exception();
    }
    // Not reached, since raise ends by throwing; it gives the function a value on every path.
    return nullptr;
}

template <class Error>
std::exception_ptr Capture(const Error& error) {
    // Copies by the static type, so the argument must be passed as its concrete class to keep its
    // kind.
    return std::make_exception_ptr(error);
}

TEST(GetFullMessage, WritesAtMostMaxDepthPartsOutermostFirst) {
    // The chain is deeper than the limit, so levels 11 and 12 are dropped. The ten that remain are
    // all InvalidOperationError, as the only IoError sits at level 12.
    const std::wstring text = GetFullMessage(NestedChain(12), 10);
    std::wstring expected;
    for (int level = 1; level <= 10; ++level) {
        expected += (level > 1 ? L" " : L"") + std::wstring(L"InvalidOperationException: level ") +
                    std::to_wstring(level) + L".";
    }
    EXPECT_EQ(text, expected);
}

TEST(GetFullMessage, NamesTheInnermostKindToo) {
    EXPECT_EQ(GetFullMessage(NestedChain(2), 10), L"InvalidOperationException: level 1. IOException: level 2.");
}

// One message as given to the error, and the full text it should produce.
struct TrimCase {
    const wchar_t* message;
    const wchar_t* expected;
};

class MessageEndTrimming : public ::testing::TestWithParam<TrimCase> {};

TEST_P(MessageEndTrimming, LeavesExactlyOneFullStop) {
    EXPECT_EQ(GetFullMessage(Capture(ArgumentError(GetParam().message)), 10), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Messages, MessageEndTrimming,
                         ::testing::Values(TrimCase{L"Disk full. \r\n", L"ArgumentException: Disk full."},
                                           TrimCase{L"Disk full", L"ArgumentException: Disk full."},
                                           TrimCase{L" . .\t", L"ArgumentException: ."},
                                           TrimCase{L"", L"ArgumentException: ."},
                                           TrimCase{L"  a.b.c  ..", L"ArgumentException:   a.b.c."}));

TEST(GetFullMessage, IsEmptyForNoErrorOrNoDepth) {
    EXPECT_EQ(GetFullMessage(std::exception_ptr(), 10), L"");
    EXPECT_EQ(GetFullMessage(NestedChain(3), 0), L"");
    // A negative depth counts as none and not as unlimited.
    EXPECT_EQ(GetFullMessage(NestedChain(3), -1), L"");
}

TEST(GetFullMessage, EndsAWin32PartWithAFullStopAfterTheCode) {
    std::exception_ptr error;
    try {
        try {
            throw Win32ContextException(5, L"Opening the key");
        } catch (...) {
            std::throw_with_nested(IoError(L"Install failed"));
        }
    } catch (...) {
        error = std::current_exception();
    }
    const std::wstring systemText = Win32ContextException::FormatSystemText(5);
    EXPECT_EQ(GetFullMessage(error, 10),
              L"IOException: Install failed. Win32ContextException: Opening the key: " + systemText + L" (error 5).");
}

TEST(GetFullMessage, NamesStandardLibraryErrors) {
    // Only the start is compared, since the text of bad_alloc differs between standard libraries;
    // rfind with position 0 matches nowhere but at the beginning.
    EXPECT_EQ(GetFullMessage(std::make_exception_ptr(std::bad_alloc()), 10).rfind(L"OutOfMemoryException: ", 0), 0u);
    EXPECT_EQ(GetFullMessage(std::make_exception_ptr(std::runtime_error("boom")), 10), L"Exception: boom.");
}

TEST(CurrentMessage, GivesTheHandledErrorsOwnMessage) {
    const auto messageOf = [](const std::exception_ptr& error) {
        try {
            // CurrentMessage reads the exception being handled, so the stored one has to be thrown
            // again and asked about inside the handler.
            std::rethrow_exception(error);
        } catch (...) {
            return ExceptionExtensions::CurrentMessage();
        }
    };
    EXPECT_EQ(messageOf(Capture(IoError(L"disk full"))), L"disk full");
    EXPECT_EQ(messageOf(std::make_exception_ptr(std::runtime_error("boom"))), L"boom");
    // A thrown int carries no message, which leads to the fixed text.
    EXPECT_EQ(messageOf(std::make_exception_ptr(42)), L"Unknown error");
}

TEST(ErrorKinds, EachHasOneFixedShortName) {
    // Each message is a plain "m", so the expected text differs only in the name. WindowsError
    // shows that its code, 2, is not added to the message, unlike that of Win32ContextException.
    const std::vector<std::pair<std::exception_ptr, std::wstring>> kinds = {
        {Capture(SecurityError(L"m")), L"SecurityException"},
        {Capture(InvalidOperationError(L"m")), L"InvalidOperationException"},
        {Capture(ObjectDisposedError(L"m")), L"ObjectDisposedException"},
        {Capture(IoError(L"m")), L"IOException"},
        {Capture(AccessDeniedError(L"m")), L"UnauthorizedAccessException"},
        {Capture(HttpRequestError(L"m")), L"HttpRequestException"},
        {Capture(CancellationError(L"m")), L"OperationCanceledException"},
        {Capture(ArgumentError(L"m")), L"ArgumentException"},
        {Capture(ArgumentRangeError(L"m")), L"ArgumentOutOfRangeException"},
        {Capture(FormatError(L"m")), L"FormatException"},
        {Capture(OverflowError(L"m")), L"OverflowException"},
        {Capture(InvalidCastError(L"m")), L"InvalidCastException"},
        {Capture(JsonReadError(L"m")), L"JsonException"},
        {Capture(WindowsError(2, L"m")), L"Win32Exception"},
    };
    for (const auto& [error, name] : kinds) {
        EXPECT_EQ(GetFullMessage(error, 10), name + L": m.");
    }
}

// Because of these relations, a handler for the derived kind has to stand before one for its base,
// or it is never reached.
TEST(ErrorKinds, DerivedKindsAreCaughtAsTheirBase) {
    EXPECT_THROW(throw ArgumentRangeError(L"x"), ArgumentError);
    EXPECT_THROW(throw ObjectDisposedError(L"x"), InvalidOperationError);
    EXPECT_THROW(throw Win32ContextException(5, L"x"), WindowsError);
}

TEST(Win32ContextException, ComposesContextSystemTextAndCode) {
    const Win32ContextException error(5, L"Deleting the folder");
    EXPECT_EQ(error.ErrorCode(), 5);
    EXPECT_FALSE(error.SystemText().empty());
    // System messages usually end in a line break, which would otherwise split the composed
    // message before the code.
    EXPECT_NE(error.SystemText().back(), L'\n');
    EXPECT_EQ(error.Message(), L"Deleting the folder: " + error.SystemText() + L" (error 5)");
}

TEST(Win32ContextException, FallsBackToTheHexCodeForUnknownErrors) {
    const Win32ContextException error(0x1234ABCD, L"Doing it");
    // The same code appears twice in different forms: eight lower-case hexadecimal digits in the
    // fallback text, and decimal in the suffix, where 0x1234abcd is 305441741.
    EXPECT_EQ(error.SystemText(), L"Unknown error (0x1234abcd)");
    EXPECT_EQ(error.Message(), L"Doing it: Unknown error (0x1234abcd) (error 305441741)");
}

}  // namespace
}  // namespace Fenwix::Launcher::Base
