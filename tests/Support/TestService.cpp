#include "Support/TestService.h"

#include <windows.h>
#include <wincrypt.h>

#include <nlohmann/json.hpp>

#include <stdexcept>

#include "Launcher/Base/Text.h"

namespace Fenwix::Launcher::Tests::TestService {
namespace {

using nlohmann::json;

std::uint16_t PortFromEnvironment(const wchar_t* name) {
    wchar_t value[32]{};
    const DWORD length = ::GetEnvironmentVariableW(name, value, 32);
    if (length == 0 || length >= 32) {
        throw std::runtime_error(Base::Text::ToUtf8(name) +
                                 " is not set: run the tests through scripts/test, which "
                                 "starts the local test service");
    }
    return static_cast<std::uint16_t>(std::stoul(value));
}

std::wstring LocalAddress(const wchar_t* scheme, std::wstring_view host, std::uint16_t port) {
    return std::wstring(scheme) + L"://" + std::wstring(host) + L":" + std::to_wstring(port);
}

const Win32::HttpClient& ControlClient() {
    // Built at the first call and shared by all later ones; C++ makes the initialization of a
    // local static thread-safe.
    static const Win32::HttpClient client(Win32::HttpClientOptions{L"Fenwix-Tests", std::chrono::seconds(30)});
    return client;
}

std::string CallControl(std::wstring_view method, std::wstring_view path, const std::string& body = {}) {
    auto response =
        ControlClient().Send(method, LocalAddress(L"http", L"127.0.0.1", ControlPort()) + std::wstring(path),
                             {{L"Content-Type", L"application/json"}}, body);
    std::string reply = response.ReadAllBytes();
    if (!response.IsSuccessStatusCode()) {
        throw std::runtime_error("The test service's control endpoint refused " + Base::Text::ToUtf8(method) + " " +
                                 Base::Text::ToUtf8(path) + ": " + reply);
    }
    return reply;
}

json HeadersToJson(const Win32::HttpHeaders& headers) {
    // Starts as an array, so that an empty header list is written as [] and not as null. Pairs in
    // a list, unlike the members of an object, keep their order and allow a name to occur twice.
    json list = json::array();
    for (const auto& header : headers) {
        list.push_back({Base::Text::ToUtf8(header.name), Base::Text::ToUtf8(header.value)});
    }
    return list;
}

std::wstring Text(const json& value) { return Base::Text::FromUtf8(value.get<std::string>()); }

RecordedRequest RequestFromJson(const json& entry) {
    RecordedRequest request{
        Text(entry.at("server")), Text(entry.at("method")), Text(entry.at("path")), Text(entry.at("query")), {}, {}};
    for (const auto& header : entry.at("headers")) {
        request.headers.push_back({Text(header.at(0)), Text(header.at(1))});
    }
    // The body travels base64-encoded, so that any bytes come back as they were.
    const std::string encoded = entry.at("bodyBase64").get<std::string>();
    DWORD size = 0;
    ::CryptStringToBinaryA(encoded.data(), static_cast<DWORD>(encoded.size()), CRYPT_STRING_BASE64, nullptr, &size,
                           nullptr, nullptr);
    request.body.resize(size);
    if (size > 0) {
        ::CryptStringToBinaryA(encoded.data(), static_cast<DWORD>(encoded.size()), CRYPT_STRING_BASE64,
                               reinterpret_cast<BYTE*>(request.body.data()), &size, nullptr, nullptr);
    }
    request.body.resize(size);
    return request;
}

std::string Base64(const std::string& bytes) {
    if (bytes.empty()) {
        return {};
    }
    DWORD size = 0;
    const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
    // Without CRYPT_STRING_NOCRLF the text would be broken into lines.
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    ::CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), flags, nullptr, &size);
    std::string text(size, '\0');
    ::CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), flags, text.data(), &size);
    // The sizing call counts the terminating null, the converting call does not: three bytes need
    // 5 characters at first and give 4, so this drops the null.
    text.resize(size);
    return text;
}

}  // namespace

std::optional<std::wstring> RecordedRequest::Header(std::wstring_view name) const {
    for (const auto& header : headers) {
        if (Base::Text::EqualsIgnoreCase(header.name, name)) {
            return header.value;
        }
    }
    return std::nullopt;
}

// The environment is read anew at each call; no port is kept.
std::uint16_t ServicePort() { return PortFromEnvironment(L"FENWIX_TEST_SERVICE_PORT"); }
std::uint16_t UntrustedPort() { return PortFromEnvironment(L"FENWIX_TEST_UNTRUSTED_PORT"); }
std::uint16_t MismatchedPort() { return PortFromEnvironment(L"FENWIX_TEST_MISMATCHED_PORT"); }
std::uint16_t ControlPort() { return PortFromEnvironment(L"FENWIX_TEST_CONTROL_PORT"); }

std::wstring ServiceBaseAddress(std::wstring_view host) { return LocalAddress(L"https", host, ServicePort()); }
std::wstring UntrustedBaseAddress() { return LocalAddress(L"https", L"127.0.0.1", UntrustedPort()); }
std::wstring MismatchedBaseAddress() { return LocalAddress(L"https", L"127.0.0.1", MismatchedPort()); }

void Script(const Reply& reply) {
    json document{{"path", Base::Text::ToUtf8(reply.path)},
                  {"status", reply.status},
                  {"headers", HeadersToJson(reply.headers)},
                  {"bodyBase64", Base64(reply.body)},
                  {"delayMs", reply.delay.count()},
                  {"chunked", reply.chunked},
                  {"trickleIntervalMs", reply.trickleInterval.count()},
                  {"trickleBytes", reply.trickleBytes}};
    // Optional settings are sent only when the reply has them, so an absent key tells the service
    // "none".
    if (reply.method) {
        document["method"] = Base::Text::ToUtf8(*reply.method);
    }
    // An empty reason is still sent, since it differs from none.
    if (reply.reason) {
        document["reason"] = Base::Text::ToUtf8(*reply.reason);
    }
    if (reply.stallAfterBytes) {
        document["stallAfterBytes"] = *reply.stallAfterBytes;
        // Sent as seconds with a fraction: 1500 ms becomes 1.5.
        document["stallSeconds"] = std::chrono::duration<double>(reply.stallFor).count();
    }
    if (reply.cutAfterBytes) {
        document["cutAfterBytes"] = *reply.cutAfterBytes;
    }
    if (reply.times) {
        document["times"] = *reply.times;
    }
    (void)CallControl(L"POST", L"/replies", document.dump());
}

void Reset() { (void)CallControl(L"POST", L"/reset"); }

std::vector<RecordedRequest> Requests() {
    const json document = json::parse(CallControl(L"GET", L"/requests"));
    std::vector<RecordedRequest> requests;
    for (const auto& entry : document.at("requests")) {
        requests.push_back(RequestFromJson(entry));
    }
    return requests;
}

}  // namespace Fenwix::Launcher::Tests::TestService
