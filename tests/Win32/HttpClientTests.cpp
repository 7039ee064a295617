#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include <windows.h>
#include <tlhelp32.h>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/ExceptionExtensions.h"
#include "Launcher/Win32/HttpClient.h"
#include "Support/TestEnvironment.h"
#include "Support/TestService.h"

namespace Fenwix::Launcher::Win32 {
namespace {

namespace Service = Tests::TestService;
using namespace std::chrono_literals;
using Stopwatch = std::chrono::steady_clock;

// Supplies the service's address and two kinds of client: the shared one with an agent and 30
// seconds, and short-deadline ones without an agent.
class HttpClientTest : public Service::ServiceTest {
protected:
    static std::wstring Url(std::wstring_view path) { return Service::ServiceBaseAddress() + std::wstring(path); }

    // The deadline tests use this so that a stalled reply costs them about two seconds instead of
    // thirty.
    static HttpClient ShortDeadlineClient(std::chrono::milliseconds deadline = 2s) {
        return HttpClient(HttpClientOptions{std::nullopt, deadline});
    }

    HttpClient client_{HttpClientOptions{L"Fenwix-Tests/1.0", 30s}};
};

// Makes repeatable bytes from a fixed start value, so sender and check can use the same content.
// The unsigned arithmetic wraps at 32 bits by definition. The first state is 3554416254, whose top
// byte, 211, becomes the first byte. The top byte is taken because the low bits of such a
// generator repeat after short periods.
std::string PatternBytes(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t state = 12345;
    for (auto& byte : bytes) {
        state = state * 1103515245 + 12345;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// Measured on the steady clock, so a change of the system time cannot distort the deadline checks.
double SecondsSince(Stopwatch::time_point start) {
    return std::chrono::duration<double>(Stopwatch::now() - start).count();
}

// Runs the action and returns the message of the expected error. If nothing is thrown, the failure
// is recorded and empty text returned, so the test goes on; an exception of another kind passes
// through and fails the test.
template <class Error, class Action>
std::wstring MessageOf(Action action) {
    try {
        action();
    } catch (const Error& error) {
        return error.Message();
    }
    ADD_FAILURE() << "no error of the expected kind";
    return {};
}

// The header is sent as X-Reply and looked up as x-reply, so names are matched without regard to
// case.
TEST_F(HttpClientTest, GetReturnsStatusHeadersAndBodyWithDefaultValidation) {
    Service::Script({.path = L"/hello", .headers = {{L"X-Reply", L"yes"}}, .body = "Hello, \xC3\xA9"});

    auto response = client_.Get(Url(L"/hello?a=1"));

    EXPECT_EQ(response.StatusCode(), 200);
    EXPECT_EQ(response.ReasonPhrase(), L"OK");
    EXPECT_TRUE(response.IsSuccessStatusCode());
    EXPECT_EQ(response.Header(L"x-reply"), L"yes");
    // Seven ASCII bytes and the two-byte UTF-8 letter make 9 bytes, though the decoded text has 8
    // characters.
    EXPECT_EQ(response.Header(L"Content-Length"), L"9");
    EXPECT_EQ(response.ReadAllText(), L"Hello, \u00e9");
    const auto requests = Service::Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, L"GET");
    EXPECT_EQ(requests[0].path, L"/hello");
    EXPECT_EQ(requests[0].query, L"a=1");
}

// The service is reached by name instead of by number, so its certificate has to be accepted for
// localhost as well. Nothing is scripted; the empty list is what the service answers by itself.
TEST_F(HttpClientTest, ConnectsByTheHostNameLocalhostToo) {
    auto response = client_.Get(Service::ServiceBaseAddress(L"localhost") + L"/api/v1/package-config/current");
    EXPECT_EQ(response.StatusCode(), 200);
    EXPECT_EQ(response.ReadAllText(), L"[]");
}

// Without reasonSent the service sends its standard phrase. An empty text is a case of its own: an
// empty phrase is sent, and the client must not fill in the standard one.
struct StatusCase {
    int status;
    std::optional<std::wstring> reasonSent;
    const wchar_t* reasonRead;
};

void PrintTo(const StatusCase& value, std::ostream* out) {
    *out << value.status << " '" << Tests::Narrow(value.reasonSent.value_or(L"(standard)")) << "'";
}

class HttpClientStatus : public HttpClientTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(HttpClientStatus, ReportsTheNumericStatusAndTheReasonPhraseAsSent) {
    Service::Script({.path = L"/status", .status = GetParam().status, .reason = GetParam().reasonSent, .body = "body"});

    auto response = client_.Get(Url(L"/status"));

    EXPECT_EQ(response.StatusCode(), GetParam().status);
    EXPECT_EQ(response.ReasonPhrase(), GetParam().reasonRead);
    EXPECT_EQ(response.IsSuccessStatusCode(), GetParam().status >= 200 && GetParam().status <= 299);
    EXPECT_EQ(response.ReadAllBytes(), "body");
}

INSTANTIATE_TEST_SUITE_P(Statuses, HttpClientStatus,
                         ::testing::Values(StatusCase{201, std::nullopt, L"Created"}, StatusCase{299, L"Fine", L"Fine"},
                                           StatusCase{404, std::nullopt, L"Not Found"},
                                           StatusCase{404, L"No Such Package Here", L"No Such Package Here"},
                                           StatusCase{500, std::nullopt, L"Internal Server Error"},
                                           StatusCase{503, std::nullopt, L"Service Unavailable"},
                                           StatusCase{418, L"", L""}));

// Get returns the 404 normally; the error is raised when the caller asks for the check.
TEST_F(HttpClientTest, EnsureSuccessStatusCodeNamesStatusAndReason) {
    Service::Script({.path = L"/missing.zip", .status = 404});
    auto response = client_.Get(Url(L"/missing.zip"));
    EXPECT_EQ(MessageOf<Base::HttpRequestError>([&] { response.EnsureSuccessStatusCode(); }),
              L"Response status code does not indicate success: 404 (Not Found).");
}

TEST_F(HttpClientTest, PostSendsTheBodyWithItsLengthAndTheCallersHeaders) {
    const std::string body = PatternBytes(300000) + std::string("\0end", 4);

    auto response = client_.Post(Url(L"/api/v1/track"), body, {{L"Content-Type", L"application/json; charset=utf-8"}});

    EXPECT_EQ(response.StatusCode(), 200);
    const auto requests = Service::Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, L"POST");
    EXPECT_EQ(requests[0].body, body);
    EXPECT_EQ(requests[0].Header(L"Content-Length"), std::to_wstring(body.size()));
    EXPECT_EQ(requests[0].Header(L"Transfer-Encoding"), std::nullopt);
    EXPECT_EQ(requests[0].Header(L"Content-Type"), L"application/json; charset=utf-8");
}

// An empty body must still announce its length rather than leave the header out.
TEST_F(HttpClientTest, PostWithAnEmptyBodyAnnouncesLengthZero) {
    (void)client_.Post(Url(L"/api/v1/track"), "");
    const auto requests = Service::Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header(L"Content-Length"), L"0");
    EXPECT_EQ(requests[0].body, "");
}

// No value means that the client is built without an agent.
struct AgentCase {
    std::optional<std::wstring> userAgent;
};

void PrintTo(const AgentCase& value, std::ostream* out) {
    *out << (value.userAgent ? "'" + Tests::Narrow(*value.userAgent) + "'" : std::string("no agent"));
}

class HttpClientUserAgent : public HttpClientTest, public ::testing::WithParamInterface<AgentCase> {};

// Sends one GET and one POST, since both must treat the agent alike.
TEST_P(HttpClientUserAgent, SendsTheClientsAgentOrNoHeaderAtAll) {
    const HttpClient client(HttpClientOptions{GetParam().userAgent, 30s});

    (void)client.Get(Url(L"/api/v1/package-config/current")).ReadAllBytes();
    (void)client.Post(Url(L"/api/v1/track"), "{}").ReadAllBytes();

    const auto requests = Service::Requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        // Compares optional values: a client without an agent must leave the header out, and a
        // header with empty text would not be equal.
        EXPECT_EQ(request.Header(L"User-Agent"), GetParam().userAgent) << Tests::Narrow(request.method);
    }
}

INSTANTIATE_TEST_SUITE_P(Agents, HttpClientUserAgent,
                         ::testing::Values(AgentCase{std::nullopt},
                                           AgentCase{L"Fenwix-Launcher/1.0.0.30 (Windows NT 10.0.18362; X64; en-US)"}));

// Empty text, a bare path and another scheme are refused before anything is sent, as the empty
// request list shows.
TEST_F(HttpClientTest, RefusesTextThatIsNotAnAbsoluteHttpUrlAsFormatError) {
    for (const wchar_t* url : {L"", L"/api/v1/track", L"ftp://127.0.0.1/a.zip"}) {
        EXPECT_THROW((void)client_.Get(url), Base::FormatError) << Tests::Narrow(url);
    }
    EXPECT_TRUE(Service::Requests().empty());
}

// The four headers are a line break in the value, a line break in the name, an empty name and a
// colon in the name. A line break passed on as it stands would start a new header line, so the
// client raises an error before sending.
TEST_F(HttpClientTest, RefusesHeaderTextsThatCouldSplitTheRequest) {
    for (const HttpHeader& header : {HttpHeader{L"X-Bad", L"a\r\nX-Injected: 1"}, HttpHeader{L"X\nBad", L"a"},
                                     HttpHeader{L"", L"a"}, HttpHeader{L"X:Bad", L"a"}}) {
        EXPECT_THROW((void)client_.Get(Url(L"/x"), {header}), Base::ArgumentError);
    }
    EXPECT_TRUE(Service::Requests().empty());
}

// The address is kept as a function, so it is asked for when the test runs and not when the
// parameters are listed.
struct CertificateCase {
    const char* name;
    std::wstring (*baseAddress)();
};

void PrintTo(const CertificateCase& value, std::ostream* out) { *out << value.name; }

class HttpClientCertificate : public HttpClientTest, public ::testing::WithParamInterface<CertificateCase> {};

// The certificate is checked before the request is sent, so the service must not have recorded
// one. The message has to give the address and an error number for whoever reads the log.
TEST_P(HttpClientCertificate, FailsWithHttpRequestErrorNamingTheUrl) {
    const std::wstring url = GetParam().baseAddress() + L"/api/v1/package-config/current";

    const std::wstring message = MessageOf<Base::HttpRequestError>([&] { (void)client_.Get(url); });

    EXPECT_NE(message.find(url), std::wstring::npos) << Tests::Narrow(message);
    EXPECT_NE(message.find(L"(error "), std::wstring::npos) << Tests::Narrow(message);
    EXPECT_TRUE(Service::Requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Certificates, HttpClientCertificate,
                         ::testing::Values(CertificateCase{"IssuedByAnUntrustedCa", &Service::UntrustedBaseAddress},
                                           CertificateCase{"IssuedForAnotherHost", &Service::MismatchedBaseAddress}),
                         [](const auto& info) { return std::string(info.param.name); });

// The test relies on nothing listening on port 1. The message names the method as well as the
// address.
TEST_F(HttpClientTest, RefusedConnectionIsAnHttpRequestErrorNamingTheUrl) {
    const std::wstring url = L"https://127.0.0.1:1/api/v1/track";
    const std::wstring message = MessageOf<Base::HttpRequestError>([&] { (void)client_.Post(url, "{}"); });
    EXPECT_NE(message.find(L"POST " + url), std::wstring::npos) << Tests::Narrow(message);
}

// With no Location there is nothing to follow, so the 302 and its body go to the caller as they
// are.
TEST_F(HttpClientTest, RedirectWithoutALocationIsTheReplyItself) {
    Service::Script({.path = L"/moved", .status = 302, .body = "no location"});

    auto response = client_.Get(Url(L"/moved"));

    EXPECT_EQ(response.StatusCode(), 302);
    EXPECT_EQ(response.ReasonPhrase(), L"Found");
    EXPECT_EQ(response.ReadAllBytes(), "no location");
}

// Following this redirect would move the request to an unencrypted connection, so it must fail.
// The message gives both the address asked for and the target, since the first alone would not
// explain the failure.
TEST_F(HttpClientTest, RedirectFromHttpsToHttpIsRefusedNamingWhatHappened) {
    const std::wstring target = L"http://127.0.0.1:" + std::to_wstring(Service::ControlPort()) + L"/health";
    Service::Script({.path = L"/moved", .status = 302, .headers = {{L"Location", target}}});

    const std::wstring message = MessageOf<Base::HttpRequestError>([&] { (void)client_.Get(Url(L"/moved")); });

    EXPECT_NE(message.find(L"GET " + Url(L"/moved")), std::wstring::npos) << Tests::Narrow(message);
    EXPECT_NE(message.find(L"refused the redirect from https to http: 302 Found, Location " + target),
              std::wstring::npos)
        << Tests::Narrow(message);
}

// Each row redirects once to /target and checks the method and body that arrive there.
TEST_F(HttpClientTest, FollowsRedirectsAsTheSystemDoes) {
    struct Case {
        int status;
        const wchar_t* location;
        const wchar_t* method;
        const wchar_t* methodAtTarget;
    };
    const std::wstring absolute = Url(L"/target");
    // The locations cover a rooted path, a relative one, a full address and one with dot segments:
    // "./sub/../target" seen from /moved becomes /target. POST turns into GET after 302 and 303,
    // while 307 and 308 keep the method.
    for (const Case& row : {Case{301, L"/target", L"GET", L"GET"}, Case{302, L"target", L"GET", L"GET"},
                            Case{302, absolute.c_str(), L"POST", L"GET"}, Case{303, L"/target", L"POST", L"GET"},
                            Case{307, L"/target", L"POST", L"POST"}, Case{308, L"./sub/../target", L"POST", L"POST"}}) {
        // Clears the scripts and the recorded requests, so that index 1 below is the second
        // request of this row.
        Service::Reset();
        Service::Script({.path = L"/moved", .status = row.status, .headers = {{L"Location", row.location}}});
        Service::Script({.path = L"/target", .body = "arrived"});

        auto response = client_.Send(row.method, Url(L"/moved"), {}, "payload");

        EXPECT_EQ(response.StatusCode(), 200) << row.status;
        EXPECT_EQ(response.ReadAllBytes(), "arrived") << row.status;
        const auto requests = Service::Requests();
        ASSERT_EQ(requests.size(), 2u) << row.status;
        EXPECT_EQ(requests[1].path, L"/target") << row.status;
        EXPECT_EQ(requests[1].method, row.methodAtTarget) << row.status;
        // The body is repeated when the method stays the same: 307 keeps POST and "payload", while
        // 303 changes POST to GET and arrives empty. One side is made a wstring because comparing
        // two character pointers would compare addresses.
        EXPECT_EQ(requests[1].body, std::wstring(row.method) == row.methodAtTarget ? "payload" : "") << row.status;
    }
}

// The path redirects to itself, so only the client's own limit can end the loop.
TEST_F(HttpClientTest, EndlessRedirectsFailAfterTenNamingTheLastOne) {
    Service::Script({.path = L"/loop", .status = 302, .headers = {{L"Location", L"/loop"}}});

    const std::wstring message = MessageOf<Base::HttpRequestError>([&] { (void)client_.Get(Url(L"/loop")); });

    EXPECT_NE(message.find(L"was redirected more than 10 times: 302 Found, Location /loop"), std::wstring::npos)
        << Tests::Narrow(message);
    // The first request and ten followed redirects make 11; the redirect in the eleventh reply
    // raises the error.
    EXPECT_EQ(Service::Requests().size(), 11u);
}

// Runs once with an announced length and once in chunks, where the end of the body is known only
// from the transfer itself.
TEST_F(HttpClientTest, StreamedBodyThroughAFixedBufferGivesTheExactBytes) {
    for (const bool chunked : {false, true}) {
        const std::string body = PatternBytes(20000);
        Service::Script({.path = L"/package.zip", .body = body, .chunked = chunked});
        auto response = client_.Get(Url(L"/package.zip"));

        std::string received;
        int reads = 0;
        char buffer[8192];
        // A result of 0 marks the end of the body. A read may return less than the buffer holds,
        // so exactly the returned number of bytes is appended.
        while (const std::size_t read = response.Read(buffer, sizeof(buffer))) {
            received.append(buffer, read);
            ++reads;
        }

        EXPECT_EQ(received, body) << "chunked " << chunked;
        // 20000 bytes through 8192 need at least three reads (8192 + 8192 + 3616); shorter reads
        // make it more, so the count has no upper limit.
        EXPECT_GE(reads, 3) << "chunked " << chunked;
        // Reading again after the end keeps returning 0 and is not an error.
        EXPECT_EQ(response.Read(buffer, sizeof(buffer)), 0u);
        Service::Reset();
    }
}

// The headers arrive whole, so Get succeeds. The loss of 30000 of the 50000 bytes shows while
// reading, and must raise an error instead of passing the part off as the whole.
TEST_F(HttpClientTest, BodyCutOffBeforeItsAnnouncedLengthFailsTheRead) {
    Service::Script({.path = L"/package.zip", .body = PatternBytes(50000), .cutAfterBytes = 20000});
    auto response = client_.Get(Url(L"/package.zip"));

    const std::wstring message = MessageOf<Base::HttpRequestError>([&] { (void)response.ReadAllBytes(); });

    EXPECT_NE(message.find(Url(L"/package.zip")), std::wstring::npos) << Tests::Narrow(message);
}

// A reply to HEAD states the length that GET would have, 5, but carries no body; the client must
// not wait for those bytes.
TEST_F(HttpClientTest, HeadReplyHasNoBody) {
    Service::Script({.path = L"/package.zip", .body = "12345"});
    auto response = client_.Send(L"HEAD", Url(L"/package.zip"));
    EXPECT_EQ(response.Header(L"Content-Length"), L"5");
    EXPECT_EQ(response.ReadAllBytes(), "");
}

// The service would answer after 60 seconds, so an end below 10 proves that the deadline released
// the caller. The lower limit is a little under 2 seconds to allow for timer tolerance.
TEST_F(HttpClientTest, ServiceThatSendsNoHeadersReleasesTheCallerAtTheDeadline) {
    Service::Script({.path = L"/slow", .delay = 60s});
    const auto client = ShortDeadlineClient(2s);
    const auto start = Stopwatch::now();

    EXPECT_THROW((void)client.Get(Url(L"/slow")), Base::CancellationError);

    EXPECT_GE(SecondsSince(start), 1.9);
    EXPECT_LT(SecondsSince(start), 10.0);
}

// Here the headers arrive in time and Get returns. The deadline must go on counting while the body
// is read, because the service stops after 1000 bytes.
TEST_F(HttpClientTest, StalledBodyReleasesTheReaderAtTheDeadline) {
    Service::Script({.path = L"/stalled", .body = PatternBytes(100000), .stallAfterBytes = 1000});
    const auto client = ShortDeadlineClient(2s);
    const auto start = Stopwatch::now();
    auto response = client.Get(Url(L"/stalled"));
    EXPECT_EQ(response.StatusCode(), 200);

    const std::wstring message = MessageOf<Base::CancellationError>([&] { (void)response.ReadAllBytes(); });

    EXPECT_NE(message.find(Url(L"/stalled")), std::wstring::npos) << Tests::Narrow(message);
    EXPECT_GE(SecondsSince(start), 1.9);
    EXPECT_LT(SecondsSince(start), 10.0);
}

TEST_F(HttpClientTest, TricklingBodyReleasesTheReaderAtTheDeadline) {
    Service::Script({.path = L"/trickle", .body = PatternBytes(100000), .trickleInterval = 100ms, .trickleBytes = 10});
    const auto client = ShortDeadlineClient(2s);
    const auto start = Stopwatch::now();
    auto response = client.Get(Url(L"/trickle"));

    EXPECT_THROW((void)response.ReadAllBytes(), Base::CancellationError);

    EXPECT_GE(SecondsSince(start), 1.9);
    EXPECT_LT(SecondsSince(start), 10.0);
}

// Uses the shared client's own 30 seconds against a delay of 120, so this test really waits that
// long. The message must state the limit.
TEST_F(HttpClientTest, StalledServiceReleasesAThirtySecondCallerAfterThirtySeconds) {
    Service::Script({.path = L"/api/v1/package-config/current", .delay = 120s});
    const auto start = Stopwatch::now();

    const std::wstring message = MessageOf<Base::CancellationError>(
        [&] { (void)client_.Get(Url(L"/api/v1/package-config/current")).ReadAllText(); });

    EXPECT_GE(SecondsSince(start), 29.5);
    EXPECT_LT(SecondsSince(start), 40.0);
    EXPECT_NE(message.find(L"30 seconds"), std::wstring::npos) << Tests::Narrow(message);
}

// The counterpart to the tests above: 1.5 seconds of delay lie within the 5 allowed, so the reply
// must arrive complete.
TEST_F(HttpClientTest, SlowReplyWithinTheDeadlineArrivesWhole) {
    Service::Script({.path = L"/slow", .body = "late but whole", .delay = 1500ms});
    const auto client = ShortDeadlineClient(5s);
    EXPECT_EQ(client.Get(Url(L"/slow")).ReadAllBytes(), "late but whole");
}

// A time-out without a value means no deadline, unlike zero, which the constructor refuses.
TEST_F(HttpClientTest, ClientWithoutTimeOutWaitsForASlowReply) {
    Service::Script({.path = L"/package.zip", .body = "archive", .delay = 3s});
    const HttpClient client(HttpClientOptions{L"Fenwix-Tests/1.0", std::nullopt});
    EXPECT_EQ(client.Get(Url(L"/package.zip")).ReadAllBytes(), "archive");
}

std::size_t ThreadsOfThisProcess() {
    // A thread snapshot covers the whole system whatever process id is given, so the loop counts
    // just the entries owned by this process.
    const UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    std::size_t count = 0;
    THREADENTRY32 entry{};
    // Thread32First fails unless the size is set beforehand.
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Thread32First(snapshot.get(), &entry); more; more = ::Thread32Next(snapshot.get(), &entry)) {
        count += entry.th32OwnerProcessID == ::GetCurrentProcessId() ? 1 : 0;
    }
    return count;
}

// How many threads this process has while the client waits for a slow reply.
std::size_t ThreadsWhileARequestWaits(const HttpClient& client, const std::wstring& url) {
    // The first script answers once; the second then serves the measured request on the same path.
    Service::Reset();
    Service::Script({.path = L"/slow", .body = "warm", .times = 1});
    Service::Script({.path = L"/slow", .body = "late", .delay = 1500ms});
    EXPECT_EQ(client.Get(url).ReadAllBytes(), "warm");  // what the system starts once per session runs now
    std::size_t threads = 0;
    std::thread observer([&threads] {
        // 700 ms lies well inside the reply's 1500 ms delay, so the count is taken while the
        // client is waiting. The observer counts itself too, but does so in both measurements,
        // which leaves the comparison intact.
        std::this_thread::sleep_for(700ms);
        threads = ThreadsOfThisProcess();
    });
    EXPECT_EQ(client.Get(url).ReadAllBytes(), "late");
    // The join must come before threads is read, since the observer writes it without a lock.
    observer.join();
    return threads;
}

// The time-out is kept by limiting each wait, not by a watchdog thread that could close a handle the
// owner is about to use again.
TEST_F(HttpClientTest, RequestWithATimeOutRunsNoThreadOfItsOwn) {
    const HttpClient withoutTimeOut(HttpClientOptions{L"Fenwix-Tests/1.0", std::nullopt});
    const std::size_t without = ThreadsWhileARequestWaits(withoutTimeOut, Url(L"/slow"));
    const std::size_t with = ThreadsWhileARequestWaits(client_, Url(L"/slow"));

    // Rules out a failed snapshot, which would give 0 on both sides and make the comparison below
    // pass without meaning.
    EXPECT_GT(without, 0u);
    EXPECT_EQ(with, without);
}

TEST_F(HttpClientTest, ServesConcurrentRequestsOnOneClient) {
    constexpr int kThreads = 8;
    constexpr int kRequestsPerThread = 5;
    for (int i = 0; i < kThreads; ++i) {
        Service::Script(
            {.path = L"/thread/" + std::to_wstring(i), .body = "reply " + std::to_string(i), .delay = 100ms});
    }
    // Each thread's failures, named, for the test's own thread to report.
    std::vector<std::vector<std::string>> failures(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            for (int n = 0; n < kRequestsPerThread; ++n) {
                const std::string request = "thread " + std::to_string(i) + " request " + std::to_string(n) + ": ";
                try {
                    const std::string body = client_.Get(Url(L"/thread/" + std::to_wstring(i))).ReadAllBytes();
                    if (body != "reply " + std::to_string(i)) {
                        failures[i].push_back(request + "got '" + body + "'");
                    }
                } catch (const std::exception& error) {
                    failures[i].push_back(request +
                                          Tests::Narrow(Base::ExceptionExtensions::GetFullMessage(error, 10)));
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto& failed : failures) {
        for (const std::string& failure : failed) {
            ADD_FAILURE() << failure;
        }
    }
    EXPECT_EQ(Service::Requests().size(), static_cast<std::size_t>(kThreads * kRequestsPerThread));
}

// Zero is refused when the client is built, before any request is made.
TEST(HttpClientOptions, RejectsANonPositiveTimeOut) {
    EXPECT_THROW(HttpClient(HttpClientOptions{std::nullopt, 0ms}), Base::ArgumentRangeError);
}

}  // namespace
}  // namespace Fenwix::Launcher::Win32
