#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Launcher/Win32/HttpClient.h"

// The local test update service that scripts/test starts (scripts/test-service/server.py): HTTPS on
// 127.0.0.1 with a CA trusted in the prefix, driven through its plain-HTTP control endpoint.
namespace Fenwix::Launcher::Tests::TestService {

// One scripted reply for an exact path (without query).
struct Reply {
    std::wstring path;
    // None: any method.
    std::optional<std::wstring> method;
    int status = 200;
    // None: the standard phrase of the status; empty: a status line without one.
    std::optional<std::wstring> reason;
    Win32::HttpHeaders headers;
    std::string body;
    // Before the status line.
    std::chrono::milliseconds delay{0};
    bool chunked = false;
    // Sends that many bytes of the body, then neither sends more nor closes until Reset or until
    // stallFor has passed; then it closes the connection.
    std::optional<std::size_t> stallAfterBytes;
    std::chrono::milliseconds stallFor{600000};
    // Sends that many bytes of the body (the full length announced), then closes the connection.
    std::optional<std::size_t> cutAfterBytes;
    // Sends the body trickleBytes at a time, pausing this long after each piece; zero: all at once.
    std::chrono::milliseconds trickleInterval{0};
    std::size_t trickleBytes = 1;
    // How many requests it answers; none: all of them.
    std::optional<int> times;
};

struct RecordedRequest {
    // "service", "untrusted" or "mismatched".
    std::wstring server;
    std::wstring method;
    // As sent, without the query.
    std::wstring path;
    // As sent, without "?".
    std::wstring query;
    Win32::HttpHeaders headers;
    std::string body;

    // The first header of that name, compared ignoring case.
    [[nodiscard]] std::optional<std::wstring> Header(std::wstring_view name) const;
};

// Ports from the environment (FENWIX_TEST_SERVICE_PORT and friends); a missing one fails the test.
[[nodiscard]] std::uint16_t ServicePort();
[[nodiscard]] std::uint16_t UntrustedPort();
[[nodiscard]] std::uint16_t MismatchedPort();
[[nodiscard]] std::uint16_t ControlPort();

// "https://<host>:<port>" of the service (trusted certificate for 127.0.0.1 and localhost).
[[nodiscard]] std::wstring ServiceBaseAddress(std::wstring_view host = L"127.0.0.1");
// The same names, a certificate from an untrusted CA.
[[nodiscard]] std::wstring UntrustedBaseAddress();
// A trusted CA, a certificate for another host name.
[[nodiscard]] std::wstring MismatchedBaseAddress();

void Script(const Reply& reply);
// Forgets the scripted replies and recorded requests, and releases stalled replies.
void Reset();
[[nodiscard]] std::vector<RecordedRequest> Requests();

// A test that starts and ends with a service that has no scripted reply and no recorded request.
class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
};

}  // namespace Fenwix::Launcher::Tests::TestService
