#pragma once

#include <windows.h>
#include <winhttp.h>

#include <optional>
#include <string>

#include "Launcher/Win32/Handles.h"

namespace Fenwix::Launcher::Win32 {

inline void CloseInternetHandle(HINTERNET handle) noexcept { ::WinHttpCloseHandle(handle); }

// Owns a session, connection or request handle of WinHTTP.
using UniqueInternetHandle = UniqueResource<PointerTraits<HINTERNET, &CloseInternetHandle>>;

// The parts of an absolute http or https URL that WinHTTP connects and asks with.
struct HttpUrl {
    bool secure = false;
    std::wstring host;
    INTERNET_PORT port = 0;
    // The path and the query, without the fragment; "/" when the URL has no path.
    std::wstring pathAndQuery;
};

// None when the text is not an absolute http or https URL with a host.
[[nodiscard]] std::optional<HttpUrl> CrackHttpUrl(const std::wstring& url);

// A WinHTTP or socket error code as "<text> (error <code>)", with the system's text where it has one.
[[nodiscard]] std::wstring DescribeWinHttpError(DWORD errorCode);

// A response header given by its WINHTTP_QUERY_* level; none when the reply has no such header.
// Other failures raise Win32ContextException.
[[nodiscard]] std::optional<std::wstring> QueryHeader(HINTERNET request, DWORD infoLevel);

// The numeric status code of a received response.
[[nodiscard]] DWORD QueryStatusCode(HINTERNET request);

}  // namespace Fenwix::Launcher::Win32
