#include "Launcher/Win32/HttpClient.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/Text.h"
#include "Launcher/Base/Win32ContextException.h"

namespace Fenwix::Launcher::Win32 {
namespace {

using Clock = std::chrono::steady_clock;

// A wait that runs out can be reported with WinHTTP's own code or with that of the socket.
bool IsTimeoutError(DWORD error) { return error == ERROR_WINHTTP_TIMEOUT || error == WSAETIMEDOUT; }

bool HasLineBreak(std::wstring_view text) { return text.find_first_of(L"\r\n") != std::wstring_view::npos; }

// 1000 gives "1 second", 90000 "90 seconds" and 1500 "1500 milliseconds".
std::wstring DescribeTimeout(std::chrono::milliseconds timeout) {
    const auto count = timeout.count();
    if (count % 1000 == 0) {
        return std::to_wstring(count / 1000) + (count == 1000 ? L" second" : L" seconds");
    }
    return std::to_wstring(count) + L" milliseconds";
}

// The lower end is 1 because 0 would switch the time-out off; the upper end is the largest value
// that survives the later cast to int.
DWORD ToWinHttpMilliseconds(std::chrono::milliseconds timeout) {
    return static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 1, 0x7FFFFFFF));
}

std::wstring BuildHeaderBlock(const HttpHeaders& headers) {
    std::wstring block;
    for (const auto& header : headers) {
        // A line break would begin another header line, and a colon in the name would move the
        // border between name and value. An empty value is allowed.
        if (header.name.empty() || HasLineBreak(header.name) || HasLineBreak(header.value) ||
            header.name.find(L':') != std::wstring::npos) {
            throw Base::ArgumentError(L"Invalid HTTP header: '" + header.name + L"'");
        }
        block += header.name + L": " + header.value + L"\r\n";
    }
    return block;
}

// Splits the raw block into names and values in the order received; a header sent twice gives two
// entries.
HttpHeaders ParseRawHeaders(std::wstring_view raw) {
    HttpHeaders headers;
    bool statusLine = true;
    while (!raw.empty()) {
        const std::size_t end = raw.find(L"\r\n");
        const std::wstring_view line = raw.substr(0, end);
        // Without a further line break the line above took all that was left, and an empty rest
        // ends the loop.
        raw = end == std::wstring_view::npos ? std::wstring_view() : raw.substr(end + 2);
        const std::size_t colon = line.find(L':');
        // The exchange stands first so that it runs for each line: it is true for the status line
        // only. Lines without a colon, such as the empty one that closes the block, are skipped.
        if (std::exchange(statusLine, false) || colon == std::wstring_view::npos) {
            continue;
        }
        std::wstring_view value = line.substr(colon + 1);
        // For a value of blanks alone the search gives npos, which min turns into the whole
        // length, leaving an empty value.
        value.remove_prefix(std::min(value.find_first_not_of(L" \t"), value.size()));
        headers.push_back({std::wstring(line.substr(0, colon)), std::wstring(value)});
    }
    return headers;
}

std::optional<std::uint64_t> ParseLength(const std::optional<std::wstring>& text) {
    if (!text || text->empty() || text->find_first_not_of(L"0123456789") != std::wstring::npos || text->size() > 19) {
        return std::nullopt;
    }
    return std::stoull(*text);
}

bool IsFollowedRedirect(int statusCode) {
    // Other 3xx codes, such as 304, reach the caller as the final response.
    return statusCode == 301 || statusCode == 302 || statusCode == 303 || statusCode == 307 || statusCode == 308;
}

// As browsers and WinHTTP do: 303 asks for a GET, and a POST answered by 301 or 302 goes on as GET.
bool ChangesToGet(int statusCode, std::wstring_view method) {
    // 307 and 308 keep the method, so Send repeats the body as well; a HEAD stays a HEAD after
    // 303.
    return (statusCode == 303 && !Base::Text::EqualsIgnoreCase(method, L"HEAD")) ||
           ((statusCode == 301 || statusCode == 302) && Base::Text::EqualsIgnoreCase(method, L"POST"));
}

std::wstring Origin(const HttpUrl& url) {
    // A host with a colon in it is an IPv6 address and needs brackets to set it apart from the
    // port: "::1" with port 8080 becomes "[::1]:8080".
    const std::wstring host = url.host.find(L':') != std::wstring::npos ? L"[" + url.host + L"]" : url.host;
    return (url.secure ? L"https://" : L"http://") + host + L":" + std::to_wstring(url.port);
}

// "/a/./b/../c" as "/a/c": the segments "." and ".." of a relative reference resolved.
std::wstring RemoveDotSegments(std::wstring_view path) {
    std::vector<std::wstring_view> segments;
    // The path must begin with a slash, which this start skips.
    std::size_t start = 1;
    // The equal case lets a closing slash yield one last empty segment, so "/a/" stays "/a/".
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find(L'/', start), path.size());
        const std::wstring_view segment = path.substr(start, end - start);
        if (segment == L"..") {
            // A ".." with nothing left to remove is dropped, so "/../x" becomes "/x".
            if (!segments.empty()) {
                segments.pop_back();
            }
        } else if (segment != L".") {
            segments.push_back(segment);
        }
        // A path that ends in a dot segment names a folder; the empty segment keeps its closing
        // slash, so "/a/b/.." becomes "/a/".
        if (end == path.size() && (segment == L"." || segment == L"..")) {
            segments.emplace_back();
        }
        start = end + 1;
    }
    std::wstring result;
    for (const std::wstring_view segment : segments) {
        result += L'/';
        result += segment;
    }
    return result.empty() ? L"/" : result;
}

// The absolute URL a Location names: absolute, without scheme ("//host/..."), from the root
// ("/...") or relative to the folder of the current path.
std::optional<HttpUrl> ResolveLocation(const std::wstring& currentUrl, const std::wstring& location) {
    if (auto absolute = CrackHttpUrl(location)) {
        return absolute;
    }
    const auto current = CrackHttpUrl(currentUrl);
    if (!current || location.empty() || location.find_first_of(L"\r\n") != std::wstring::npos) {
        return std::nullopt;
    }
    if (location.starts_with(L"//")) {
        // A location without a scheme takes over that of the current URL.
        return CrackHttpUrl((current->secure ? L"https:" : L"http:") + location);
    }
    if (location.front() == L'/') {
        return CrackHttpUrl(Origin(*current) + location);
    }
    // With the current path "/a/b/c?q=1" and the location "../d?x=/../y", the folder "/a/b/" and
    // "../d" join to "/a/b/../d", which resolves to "/a/d"; "?x=/../y" is then added. The query is
    // split off first so that dots in it are not taken for path segments.
    const std::wstring path = current->pathAndQuery.substr(0, current->pathAndQuery.find(L'?'));
    const std::size_t queryStart = std::min(location.find_first_of(L"?#"), location.size());
    return CrackHttpUrl(Origin(*current) +
                        RemoveDotSegments(path.substr(0, path.rfind(L'/') + 1) + location.substr(0, queryStart)) +
                        location.substr(queryStart));
}

}  // namespace

// One request with its handles, its deadline and how much of its body has arrived.
class HttpExchange {
public:
    // The deadline is that of the whole request, redirects included.
    HttpExchange(std::wstring_view method, const std::wstring& url, std::optional<std::chrono::milliseconds> timeout,
                 std::optional<Clock::time_point> deadline, std::optional<std::chrono::milliseconds> idleTimeout)
        : method_(method), url_(url), timeout_(timeout), deadline_(deadline), idleTimeout_(idleTimeout) {}
    HttpExchange(const HttpExchange&) = delete;
    HttpExchange& operator=(const HttpExchange&) = delete;

    // Creates both handles and has to run before any other call that uses them; the server is not
    // contacted until Send.
    void Open(HINTERNET session) {
        const auto parts = CrackHttpUrl(url_);
        if (!parts) {
            throw Base::FormatError(L"Not an absolute http or https URL: '" + url_ + L"'");
        }
        secure_ = parts->secure;
        connection_.reset(::WinHttpConnect(session, parts->host.c_str(), parts->port, 0));
        Check(connection_.valid(), L"connecting");
        request_.reset(::WinHttpOpenRequest(connection_.get(), method_.c_str(), parts->pathAndQuery.c_str(), nullptr,
                                            WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                            parts->secure ? WINHTTP_FLAG_SECURE : 0));
        Check(request_.valid(), L"opening the request");
        // The remembered limit belonged to an earlier request handle; forgetting it makes the next
        // blocking call set the time-outs on this one.
        appliedLimit_.reset();
        // Redirects are followed by the client itself (below), which can then tell why one is not.
        DWORD disabled = WINHTTP_DISABLE_REDIRECTS;
        Check(::WinHttpSetOption(request_.get(), WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof(disabled)),
              L"opening the request");
    }

    void Send(const HttpHeaders& headers, std::string_view body) {
        if (body.size() > std::numeric_limits<DWORD>::max()) {
            throw Base::ArgumentRangeError(L"The request body is too large.");
        }
        const std::wstring block = BuildHeaderBlock(headers);
        const auto length = static_cast<DWORD>(body.size());
        Check(::WinHttpSendRequest(
                  HandleForBlockingCall(), block.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : block.c_str(),
                  static_cast<DWORD>(block.size()),
                  body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data()), length, length, 0),
              L"sending the request");
        Check(::WinHttpReceiveResponse(HandleForBlockingCall(), nullptr), L"receiving the response");
    }

    [[nodiscard]] int StatusCode() const { return static_cast<int>(QueryStatusCode(ActiveHandle())); }

    [[nodiscard]] std::wstring ReasonPhrase() const {
        return QueryHeader(ActiveHandle(), WINHTTP_QUERY_STATUS_TEXT).value_or(std::wstring());
    }

    [[nodiscard]] const std::wstring& Method() const noexcept { return method_; }
    [[nodiscard]] const std::wstring& Url() const noexcept { return url_; }

    [[nodiscard]] std::optional<std::wstring> Location() const {
        return QueryHeader(ActiveHandle(), WINHTTP_QUERY_LOCATION);
    }

    [[nodiscard]] HttpHeaders Headers() const {
        return ParseRawHeaders(QueryHeader(ActiveHandle(), WINHTTP_QUERY_RAW_HEADERS_CRLF).value_or(std::wstring()));
    }

    void ExpectBody(int statusCode) {
        const bool bodyless = Base::Text::EqualsIgnoreCase(method_, L"HEAD") || statusCode == 204 ||
                              statusCode == 304 || (statusCode >= 100 && statusCode < 200);
        const bool chunked = QueryHeader(ActiveHandle(), WINHTTP_QUERY_TRANSFER_ENCODING).has_value();
        if (!bodyless && !chunked) {
            announcedLength_ = ParseLength(QueryHeader(ActiveHandle(), WINHTTP_QUERY_CONTENT_LENGTH));
        }
        if (bodyless) {
            End();
        }
    }

    // Returns 0 at the end of the body and at each later call, without asking WinHTTP again. A
    // size of 0 also gives 0 but does not end the body.
    [[nodiscard]] std::size_t Read(void* buffer, std::size_t size) {
        if (ended_ || size == 0) {
            return 0;
        }
        auto wanted = static_cast<DWORD>(std::min<std::size_t>(size, std::numeric_limits<DWORD>::max()));
        if (deadline_) {
            // Wine's read waits until the buffer is full; asking what has arrived first keeps every wait
            // to one receive, which the time left bounds. The idle bound needs no such step: it limits
            // each receive, however many one read takes.
            DWORD available = 0;
            Check(::WinHttpQueryDataAvailable(HandleForBlockingCall(), &available), L"reading the response body");
            // With a buffer of 16384 and 1200 bytes arrived, 1200 are asked for. At the end of the
            // body nothing is available; asking for one byte then still makes the read below run
            // and report the end.
            wanted = std::min(wanted, std::max<DWORD>(available, 1));
        }
        DWORD read = 0;
        Check(::WinHttpReadData(HandleForBlockingCall(), buffer, wanted, &read), L"reading the response body");
        // No bytes from a successful read is the end of the body, and only here can the count be
        // compared with the announced length.
        if (read == 0) {
            End();
            CheckCompleteBody();
        }
        received_ += read;
        return read;
    }

private:
    [[nodiscard]] HINTERNET ActiveHandle() const {
        // Once the deadline was found to have passed, each later use of the handle raises the same
        // cancellation.
        if (timedOut_) {
            ThrowCancelled();
        }
        return request_.get();
    }

    // Only the owner's thread touches the request handle. Every wait is limited to the time left and to
    // the idle bound, so neither needs a thread of its own; without either every wait is unbounded.
    [[nodiscard]] HINTERNET HandleForBlockingCall() {
        HINTERNET handle = ActiveHandle();
        std::optional<std::chrono::milliseconds> bound = idleTimeout_;
        idleBound_ = idleTimeout_.has_value();
        if (deadline_) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - Clock::now());
            if (left.count() <= 0) {
                timedOut_ = true;
                ThrowCancelled();
            }
            if (!bound || left < *bound) {
                bound = left;
                idleBound_ = false;
            }
        }
        const DWORD limit = bound ? ToWinHttpMilliseconds(*bound) : 0;
        // Setting the time-outs for every piece of a large body costs more than the reads themselves.
        if (appliedLimit_ == limit) {
            return handle;
        }
        appliedLimit_ = limit;
        const int waitLimit = static_cast<int>(limit);
        Check(::WinHttpSetTimeouts(handle, waitLimit, waitLimit, waitLimit, waitLimit), L"setting the time-outs");
        DWORD responseLimit = bound ? limit : INFINITE;
        Check(
            ::WinHttpSetOption(handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseLimit, sizeof(responseLimit)),
            L"setting the time-outs");
        return handle;
    }

    void End() noexcept { ended_ = true; }

    void CheckCompleteBody() const {
        if (announcedLength_ && received_ < *announcedLength_) {
            throw Base::HttpRequestError(L"The response to " + method_ + L" " + url_ + L" ended prematurely after " +
                                         std::to_wstring(received_) + L" of " + std::to_wstring(*announcedLength_) +
                                         L" bytes.");
        }
    }

    // Callers pass the result of the WinHTTP call directly, so that no other call can replace the
    // error code before it is read here.
    void Check(bool succeeded, std::wstring_view stage) const {
        if (!succeeded) {
            Fail(stage, ::GetLastError());
        }
    }

    [[noreturn]] void Fail(std::wstring_view stage, DWORD error) const {
        if (!timedOut_ && idleBound_ && IsTimeoutError(error)) {
            throw Base::HttpRequestError(method_ + L" " + url_ + L" failed while " + std::wstring(stage) +
                                         L": nothing was received for " + DescribeTimeout(*idleTimeout_));
        }
        if (timedOut_ || (deadline_ && IsTimeoutError(error))) {
            ThrowCancelled();
        }
        throw Base::HttpRequestError(method_ + L" " + url_ + L" failed while " + std::wstring(stage) + L": " +
                                     DescribeWinHttpError(error));
    }

    [[noreturn]] void ThrowCancelled() const {
        throw Base::CancellationError(L"The request " + method_ + L" " + url_ +
                                      L" was cancelled: no complete reply within its time-out of " +
                                      DescribeTimeout(timeout_.value_or(std::chrono::milliseconds(0))));
    }

    std::wstring method_;
    std::wstring url_;
    // Serves the cancellation message only; the waits are measured against deadline_.
    std::optional<std::chrono::milliseconds> timeout_;
    std::optional<Clock::time_point> deadline_;
    std::optional<std::chrono::milliseconds> idleTimeout_;
    // The last wait was bounded by the idle time-out rather than by the time left.
    bool idleBound_ = false;
    // The limit last set on request_ in milliseconds, 0 for unbounded; empty until the first
    // blocking call.
    std::optional<DWORD> appliedLimit_;
    bool secure_ = false;
    // Declared before request_, so that the request handle is closed first and the connection it
    // was opened from after it.
    UniqueInternetHandle connection_;
    UniqueInternetHandle request_;
    // Set when a blocking call finds no time left, and never cleared.
    bool timedOut_ = false;
    // Empty for a bodyless or chunked reply and when no usable Content-Length came.
    std::optional<std::uint64_t> announcedLength_;
    std::uint64_t received_ = 0;
    bool ended_ = false;
};

namespace {

// The count starts at 0 for the first redirect, so ten are followed and the eleventh fails.
constexpr int kMaximumRedirects = 10;

// The exchange must already have its response, since the reason phrase is queried from it.
[[noreturn]] void FailRedirect(const HttpExchange& exchange, int statusCode, const std::wstring& location,
                               std::wstring_view what) {
    throw Base::HttpRequestError(exchange.Method() + L" " + exchange.Url() + L" " + std::wstring(what) + L": " +
                                 std::to_wstring(statusCode) + L" " + exchange.ReasonPhrase() + L", Location " +
                                 location);
}

// The next URL of a redirect; a redirect that is not followed fails naming the status and target.
std::wstring RedirectTarget(const HttpExchange& exchange, int statusCode, const std::wstring& location,
                            int redirectsSoFar) {
    const auto target = ResolveLocation(exchange.Url(), location);
    if (!target) {
        FailRedirect(exchange, statusCode, location, L"was redirected to a location that is not an http or https URL");
    }
    // The current URL can be used unchecked because Open has already parsed it. Going from http to
    // https is allowed.
    if (CrackHttpUrl(exchange.Url())->secure && !target->secure) {
        FailRedirect(exchange, statusCode, location, L"refused the redirect from https to http");
    }
    if (redirectsSoFar >= kMaximumRedirects) {
        FailRedirect(exchange, statusCode, location,
                     L"was redirected more than " + std::to_wstring(kMaximumRedirects) + L" times");
    }
    return Origin(*target) + target->pathAndQuery;
}

}  // namespace

HttpResponse::HttpResponse(std::unique_ptr<HttpExchange> exchange, int statusCode, std::wstring reasonPhrase,
                           HttpHeaders headers)
    : exchange_(std::move(exchange)),
      statusCode_(statusCode),
      reasonPhrase_(std::move(reasonPhrase)),
      headers_(std::move(headers)) {}

// These are defaulted here and not in the header because deleting an HttpExchange needs its full
// definition, which only this place has.
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

std::optional<std::wstring> HttpResponse::Header(std::wstring_view name) const {
    // The first match wins when a header came more than once.
    for (const auto& header : headers_) {
        if (Base::Text::EqualsIgnoreCase(header.name, name)) {
            return header.value;
        }
    }
    return std::nullopt;
}

void HttpResponse::EnsureSuccessStatusCode() const {
    if (!IsSuccessStatusCode()) {
        throw Base::HttpRequestError(L"Response status code does not indicate success: " +
                                     std::to_wstring(statusCode_) + L" (" + reasonPhrase_ + L").");
    }
}

std::size_t HttpResponse::Read(void* buffer, std::size_t size) { return exchange_->Read(buffer, size); }

std::string HttpResponse::ReadAllBytes() { return ReadBytes(std::numeric_limits<std::size_t>::max()); }

// Stops at the limit and leaves the rest for later reads. With a limit of 20000, the first read
// asks for 16384 bytes and, if it gets them all, the second for 3616. A body of just that size is
// not read to its end, so its completeness goes unchecked.
std::string HttpResponse::ReadBytes(std::size_t limit) {
    std::string body;
    char buffer[16384];
    while (body.size() < limit) {
        const std::size_t read = Read(buffer, std::min(sizeof(buffer), limit - body.size()));
        if (read == 0) {
            break;
        }
        body.append(buffer, read);
    }
    return body;
}

std::wstring HttpResponse::ReadAllText() {
    std::string body = ReadAllBytes();
    // These three bytes are the UTF-8 byte order mark, which would otherwise become a character at
    // the start of the text.
    if (body.starts_with("\xEF\xBB\xBF")) {
        body.erase(0, 3);
    }
    return Base::Text::FromUtf8Lenient(body);
}

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {
    // An absent value stands for "no limit", so zero is refused together with negative ones.
    if ((options_.requestTimeout && options_.requestTimeout->count() <= 0) ||
        (options_.idleTimeout && options_.idleTimeout->count() <= 0)) {
        throw Base::ArgumentRangeError(L"The request time-out must be positive.");
    }
    session_.reset(::WinHttpOpen(options_.userAgent ? options_.userAgent->c_str() : nullptr,
                                 WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                                 0));
    if (!session_) {
        Base::ThrowLastError(L"Opening a WinHTTP session");
    }
}

// Runs one exchange for each hop until a reply is not a redirect to follow. The redirect replies'
// bodies are not read; their handles close when the exchange goes out of scope.
HttpResponse HttpClient::Send(std::wstring_view method, const std::wstring& url, const HttpHeaders& headers,
                              std::string_view body) const {
    // The method is the first word of the request line, so blanks and line breaks in it would
    // change what that line says.
    if (method.empty() || method.find_first_of(L" \t\r\n") != std::wstring_view::npos) {
        throw Base::ArgumentError(L"Invalid HTTP method: '" + std::wstring(method) + L"'");
    }
    std::optional<Clock::time_point> deadline;
    if (options_.requestTimeout) {
        // Fixed once before the loop, so all hops share it: after 20 of 30 seconds spent on
        // redirects, 10 are left for the final reply and its body.
        deadline = Clock::now() + *options_.requestTimeout;
    }
    std::wstring currentMethod(method);
    std::wstring currentUrl = url;
    for (int redirects = 0;; ++redirects) {
        auto exchange = std::make_unique<HttpExchange>(currentMethod, currentUrl, options_.requestTimeout, deadline,
                                                       options_.idleTimeout);
        exchange->Open(session_.get());
        exchange->Send(headers, body);
        const int statusCode = exchange->StatusCode();
        // A redirect status without a Location is returned to the caller like any other response.
        const auto location = IsFollowedRedirect(statusCode) ? exchange->Location() : std::nullopt;
        if (!location) {
            // The phrase and the headers are fetched while the exchange is still held here; the
            // return below moves it away.
            std::wstring reasonPhrase = exchange->ReasonPhrase();
            HttpHeaders responseHeaders = exchange->Headers();
            exchange->ExpectBody(statusCode);
            return HttpResponse(std::move(exchange), statusCode, std::move(reasonPhrase), std::move(responseHeaders));
        }
        currentUrl = RedirectTarget(*exchange, statusCode, *location, redirects);
        if (ChangesToGet(statusCode, currentMethod)) {
            // From here on the method stays GET, and the emptied body is not sent to the later
            // hops.
            currentMethod = L"GET";
            body = {};
        }
    }
}

HttpResponse HttpClient::Get(const std::wstring& url, const HttpHeaders& headers) const {
    return Send(L"GET", url, headers);
}

HttpResponse HttpClient::Post(const std::wstring& url, std::string_view body, const HttpHeaders& headers) const {
    return Send(L"POST", url, headers, body);
}

}  // namespace Fenwix::Launcher::Win32
