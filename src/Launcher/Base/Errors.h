#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace Fenwix::Launcher::Base {

// The root of every error the launcher raises. Each kind carries one fixed short type name, which
// opens each part of ExceptionExtensions::GetFullMessage; inner errors travel through
// std::throw_with_nested.
class LauncherError : public std::exception {
public:
    explicit LauncherError(std::wstring message);

    [[nodiscard]] virtual std::wstring_view TypeName() const noexcept = 0;
    [[nodiscard]] virtual std::wstring Message() const;
    [[nodiscard]] const char* what() const noexcept override;

private:
    std::wstring message_;
    mutable std::string utf8Message_;
};

// A compile-time text usable as a template argument, so that each kind's name is part of its type.
template <std::size_t N>
struct KindName {
    wchar_t value[N]{};
    constexpr KindName(const wchar_t (&text)[N]) {
        for (std::size_t i = 0; i < N; ++i) {
            value[i] = text[i];
        }
    }
    [[nodiscard]] constexpr std::wstring_view View() const { return {value, N - 1}; }
};

template <KindName Name, class Base = LauncherError>
class ErrorKind : public Base {
public:
    using Base::Base;
    [[nodiscard]] std::wstring_view TypeName() const noexcept override { return Name.View(); }
};

using SecurityError = ErrorKind<L"SecurityException">;
using InvalidOperationError = ErrorKind<L"InvalidOperationException">;
using ObjectDisposedError = ErrorKind<L"ObjectDisposedException", InvalidOperationError>;
using IoError = ErrorKind<L"IOException">;
using AccessDeniedError = ErrorKind<L"UnauthorizedAccessException">;
using HttpRequestError = ErrorKind<L"HttpRequestException">;
using CancellationError = ErrorKind<L"OperationCanceledException">;
using ArgumentError = ErrorKind<L"ArgumentException">;
using ArgumentRangeError = ErrorKind<L"ArgumentOutOfRangeException", ArgumentError>;
using FormatError = ErrorKind<L"FormatException">;
using OverflowError = ErrorKind<L"OverflowException">;
using InvalidCastError = ErrorKind<L"InvalidCastException">;
using JsonReadError = ErrorKind<L"JsonException">;

// A failed Windows call with its error code.
class WindowsError : public LauncherError {
public:
    WindowsError(std::int32_t errorCode, std::wstring message);
    [[nodiscard]] std::wstring_view TypeName() const noexcept override { return L"Win32Exception"; }
    [[nodiscard]] std::int32_t ErrorCode() const noexcept { return errorCode_; }

private:
    std::int32_t errorCode_;
};

// The short type name and message of any caught exception, also of those the standard library or a
// dependency raised.
struct ErrorText {
    std::wstring typeName;
    std::wstring message;
};
[[nodiscard]] ErrorText DescribeException(const std::exception& error);

}  // namespace Fenwix::Launcher::Base
