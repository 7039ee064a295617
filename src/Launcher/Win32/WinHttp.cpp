#include "Launcher/Win32/WinHttp.h"

#include <array>
#include <utility>
#include <vector>

#include "Launcher/Base/Win32ContextException.h"
#include "Launcher/Win32/GrowingBuffer.h"

namespace Fenwix::Launcher::Win32 {
namespace {

constexpr DWORD kMessageFlags = FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK;
// The raw headers of a response; far above what a server sends.
constexpr BufferBounds kHeaderBounds{1024, 1024 * 1024, 8};

// For systems whose message tables lack WinHTTP's texts (Wine has none).
constexpr std::array<std::pair<DWORD, const wchar_t*>, 17> kKnownErrors{{
    {ERROR_WINHTTP_TIMEOUT, L"The operation timed out"},
    {ERROR_WINHTTP_INTERNAL_ERROR, L"An internal error occurred in WinHTTP"},
    {ERROR_WINHTTP_INVALID_URL, L"The URL is invalid"},
    {ERROR_WINHTTP_UNRECOGNIZED_SCHEME, L"The URL does not use a recognized protocol"},
    {ERROR_WINHTTP_NAME_NOT_RESOLVED, L"The server name or address could not be resolved"},
    {ERROR_WINHTTP_OPERATION_CANCELLED, L"The operation was cancelled"},
    {ERROR_WINHTTP_CANNOT_CONNECT, L"A connection with the server could not be established"},
    {ERROR_WINHTTP_CONNECTION_ERROR, L"The connection with the server was reset or terminated"},
    {ERROR_WINHTTP_INVALID_SERVER_RESPONSE, L"The server returned an invalid or unrecognized response"},
    {ERROR_WINHTTP_SECURE_CHANNEL_ERROR,
     L"A secure connection could not be established; the server's certificate may be untrusted or not issued "
     L"for this host name"},
    {ERROR_WINHTTP_SECURE_FAILURE,
     L"The server's certificate is invalid: untrusted, expired or not issued for this host name"},
    {ERROR_WINHTTP_SECURE_CERT_CN_INVALID, L"The server's certificate is not issued for this host name"},
    {ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, L"The server's certificate has expired or is not yet valid"},
    {ERROR_WINHTTP_SECURE_INVALID_CA, L"The server's certificate was issued by an untrusted authority"},
    {ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED, L"The server requires a client certificate"},
    {ERROR_WINHTTP_RESEND_REQUEST, L"The request must be sent again"},
    {WSAETIMEDOUT, L"The connection timed out"},
}};

// FormatMessageW takes at most 64K characters.
constexpr BufferBounds kMessageBounds{512, 65536, 8};

// The message of the table; empty when the table holds none.
std::wstring FormatMessageText(DWORD source, HMODULE module, DWORD errorCode) {
    return ReadGrowingText(
               [&](wchar_t* buffer, DWORD size) {
                   return ::FormatMessageW(kMessageFlags | source, module, errorCode, 0, buffer, size, nullptr);
               },
               kMessageBounds)
        .data.value_or(std::wstring());
}

std::wstring FormatFromModule(DWORD errorCode) {
    const HMODULE winHttp = ::GetModuleHandleW(L"winhttp.dll");
    std::wstring text =
        winHttp == nullptr ? std::wstring() : FormatMessageText(FORMAT_MESSAGE_FROM_HMODULE, winHttp, errorCode);
    if (text.empty()) {
        text = FormatMessageText(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, errorCode);
    }
    while (!text.empty() && (text.back() <= L' ' || text.back() == L'.')) {
        text.pop_back();
    }
    return text;
}

std::wstring KnownErrorText(DWORD errorCode) {
    for (const auto& [code, text] : kKnownErrors) {
        if (code == errorCode) {
            return text;
        }
    }
    return L"Unknown error";
}

// A component that is absent may have a null pointer, from which a std::wstring must not be built.
std::wstring ComponentText(const wchar_t* text, DWORD length) {
    return text == nullptr ? std::wstring() : std::wstring(text, length);
}

}  // namespace

std::optional<HttpUrl> CrackHttpUrl(const std::wstring& url) {
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    // A length of -1 with a null pointer asks for a pointer into the URL instead of a copy. The
    // components are therefore not null-terminated and must be read with their lengths.
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    // Empty text is refused beforehand, because a length of 0 tells WinHttpCrackUrl to measure the
    // string itself.
    if (url.empty() || !::WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
        return std::nullopt;
    }
    if ((parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) ||
        parts.dwHostNameLength == 0) {
        return std::nullopt;
    }
    HttpUrl result;
    result.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    result.host = ComponentText(parts.lpszHostName, parts.dwHostNameLength);
    result.port = parts.nPort;
    // The fragment never goes to the server; Wine leaves it in the path when there is no query.
    std::wstring target = ComponentText(parts.lpszUrlPath, parts.dwUrlPathLength) +
                          ComponentText(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    // "/a?b=1#c" becomes "/a?b=1"; without a '#', find returns npos and the whole target is kept.
    result.pathAndQuery = target.substr(0, target.find(L'#'));
    if (result.pathAndQuery.empty() || result.pathAndQuery.front() != L'/') {
        result.pathAndQuery.insert(0, 1, L'/');
    }
    return result;
}

std::wstring DescribeWinHttpError(DWORD errorCode) {
    std::wstring text = FormatFromModule(errorCode);
    // The built-in table is used only when Windows has no text. ERROR_WINHTTP_TIMEOUT then reads
    // "The operation timed out (error 12002)".
    if (text.empty()) {
        text = KnownErrorText(errorCode);
    }
    return text + L" (error " + std::to_wstring(errorCode) + L")";
}

std::optional<std::wstring> QueryHeader(HINTERNET request, DWORD infoLevel) {
    // The sizes WinHttpQueryHeaders reads and answers are in bytes.
    BufferRead<std::wstring> header = ReadGrowing<std::wstring>(
        [&](wchar_t* buffer, std::size_t capacity) {
            auto size = static_cast<DWORD>(capacity * sizeof(wchar_t));
            if (::WinHttpQueryHeaders(request, infoLevel, WINHTTP_HEADER_NAME_BY_INDEX, buffer, &size,
                                      WINHTTP_NO_HEADER_INDEX)) {
                return BufferAnswer::Filled(size / sizeof(wchar_t));
            }
            const DWORD error = ::GetLastError();
            return error == ERROR_INSUFFICIENT_BUFFER ? BufferAnswer::TooSmall(size / sizeof(wchar_t) + 1)
                                                      : BufferAnswer::Failed(error);
        },
        kHeaderBounds);
    if (!header.data && header.error == ERROR_WINHTTP_HEADER_NOT_FOUND) {
        return std::nullopt;
    }
    if (!header.data) {
        Base::ThrowWin32Error(static_cast<std::int32_t>(header.error), L"Reading the response headers");
    }
    return std::move(header.data);
}

DWORD QueryStatusCode(HINTERNET request) {
    DWORD status = 0;
    DWORD size = sizeof(status);
    // The number flag makes WinHTTP write a DWORD instead of the digits as text, so the size
    // passed must be that of a DWORD.
    if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
        Base::ThrowLastError(L"Reading the response status code");
    }
    return status;
}

}  // namespace Fenwix::Launcher::Win32
