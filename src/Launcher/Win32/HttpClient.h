#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Launcher/Win32/WinHttp.h"

namespace Fenwix::Launcher::Win32 {

struct HttpHeader {
    std::wstring name;
    std::wstring value;
};
using HttpHeaders = std::vector<HttpHeader>;

struct HttpClientOptions {
    // Sent with every request; none sends no User-Agent header at all.
    std::optional<std::wstring> userAgent;
    // Bounds each whole request: connecting, sending, receiving the headers and reading the whole body.
    // None: no time-out at all.
    std::optional<std::chrono::milliseconds> requestTimeout;
};

class HttpExchange;

// A reply whose headers are in; the body is read once, as a stream or whole. Failures: HttpRequestError
// (broken connection, a body shorter than announced), CancellationError (the client's time-out ran out).
class HttpResponse {
public:
    HttpResponse(HttpResponse&&) noexcept;
    HttpResponse& operator=(HttpResponse&&) noexcept;
    ~HttpResponse();

    [[nodiscard]] int StatusCode() const noexcept { return statusCode_; }
    // As the server sent it; empty when the status line has none.
    [[nodiscard]] const std::wstring& ReasonPhrase() const noexcept { return reasonPhrase_; }
    [[nodiscard]] const HttpHeaders& Headers() const noexcept { return headers_; }
    // The first header of that name, compared ignoring case.
    [[nodiscard]] std::optional<std::wstring> Header(std::wstring_view name) const;
    [[nodiscard]] bool IsSuccessStatusCode() const noexcept { return statusCode_ >= 200 && statusCode_ <= 299; }
    // HttpRequestError "Response status code does not indicate success: 404 (Not Found)." outside 200 to 299.
    void EnsureSuccessStatusCode() const;

    // Up to size bytes of the body into buffer; 0 once the body has ended.
    [[nodiscard]] std::size_t Read(void* buffer, std::size_t size);
    // The rest of the body.
    [[nodiscard]] std::string ReadAllBytes();
    // At most limit bytes of the rest of the body; whatever follows stays unread.
    [[nodiscard]] std::string ReadBytes(std::size_t limit);
    // The rest of the body as UTF-8 text; a byte-order mark is dropped, invalid sequences become U+FFFD.
    [[nodiscard]] std::wstring ReadAllText();

private:
    friend class HttpClient;
    HttpResponse(std::unique_ptr<HttpExchange> exchange, int statusCode, std::wstring reasonPhrase,
                 HttpHeaders headers);

    std::unique_ptr<HttpExchange> exchange_;
    int statusCode_ = 0;
    std::wstring reasonPhrase_;
    HttpHeaders headers_;
};

// An HTTPS client on WinHTTP: the system's proxy settings, Schannel with the Windows certificate store
// and its default certificate validation, connections pooled per client. Several threads may send
// requests through one client at once. Redirects (301, 302, 303, 307, 308) are followed as WinHTTP's
// default policy does, up to 10 and never from https to http; 303, and 301 or 302 after a POST, go on
// as GET without the body. A redirect without a Location is the reply itself; one that is not
// followed fails with an HttpRequestError naming its status and target. The time-out bounds the
// whole chain.
class HttpClient {
public:
    explicit HttpClient(HttpClientOptions options = {});
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends the request, the body with its length announced, and returns once the reply's headers are
    // in. A URL that is not absolute http or https: FormatError; header texts holding CR or LF:
    // ArgumentError; transport failures: HttpRequestError naming the URL and the WinHTTP error; the
    // time-out: CancellationError.
    [[nodiscard]] HttpResponse Send(std::wstring_view method, const std::wstring& url, const HttpHeaders& headers = {},
                                    std::string_view body = {}) const;
    [[nodiscard]] HttpResponse Get(const std::wstring& url, const HttpHeaders& headers = {}) const;
    [[nodiscard]] HttpResponse Post(const std::wstring& url, std::string_view body,
                                    const HttpHeaders& headers = {}) const;

    [[nodiscard]] const HttpClientOptions& Options() const noexcept { return options_; }

private:
    HttpClientOptions options_;
    UniqueInternetHandle session_;
};

}  // namespace Fenwix::Launcher::Win32
