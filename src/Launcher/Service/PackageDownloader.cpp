#include "Launcher/Service/PackageDownloader.h"

#include <windows.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/ExceptionExtensions.h"
#include "Launcher/Base/Text.h"
#include "Launcher/Base/Win32ContextException.h"
#include "Launcher/Logging/Logger.h"
#include "Launcher/Service/PackageApiClient.h"
#include "Launcher/Win32/DirectoryTree.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/Handles.h"

namespace Fenwix::Launcher::Service::PackageDownloader {
namespace {

using Logging::Logger::Error;

// The parts of an absolute URL that the checks look at.
struct UrlParts {
    std::wstring scheme;  // lower case
    std::wstring path;    // still escaped, without query and fragment
};

using Base::Text::EndsWithAsciiIgnoreCase;
using Base::Text::IsAsciiLetter;

bool IsAsciiDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

std::optional<std::wstring> ParseScheme(std::wstring_view url) {
    const std::size_t colon = url.find(L':');
    if (colon == std::wstring_view::npos || colon == 0 || !IsAsciiLetter(url[0])) {
        return std::nullopt;
    }
    for (const wchar_t c : url.substr(0, colon)) {
        if (!IsAsciiLetter(c) && !IsAsciiDigit(c) && c != L'+' && c != L'-' && c != L'.') {
            return std::nullopt;
        }
    }
    return Base::Text::ToAsciiLower(url.substr(0, colon));
}

bool IsValidHost(std::wstring_view authority) {
    if (const std::size_t at = authority.rfind(L'@'); at != std::wstring_view::npos) {
        authority.remove_prefix(at + 1);
    }
    std::wstring_view host = authority;
    if (host.starts_with(L'[')) {
        const std::size_t close = host.find(L']');
        if (close == std::wstring_view::npos) {
            return false;
        }
        authority = host.substr(close + 1);
        host = host.substr(0, close + 1);
    } else if (const std::size_t colon = host.find(L':'); colon != std::wstring_view::npos) {
        authority = host.substr(colon);
        host = host.substr(0, colon);
    } else {
        authority = {};
    }
    if (authority.starts_with(L':') &&
        !std::all_of(authority.begin() + 1, authority.end(), [](wchar_t c) { return IsAsciiDigit(c); })) {
        return false;
    }
    return !host.empty() && std::none_of(host.begin(), host.end(), [](wchar_t c) {
        return c <= L' ' || c == 0x7F || std::wstring_view(L"<>\"{}|^`%").find(c) != std::wstring_view::npos;
    });
}

std::wstring_view CutQueryAndFragment(std::wstring_view text) { return text.substr(0, text.find_first_of(L"?#")); }

// None when the text is not an absolute URL. Web addresses need a host; their backslashes count as
// slashes, as browsers read them.
std::optional<UrlParts> ParseAbsoluteUrl(std::wstring_view url) {
    auto scheme = ParseScheme(url);
    if (!scheme) {
        return std::nullopt;
    }
    std::wstring rest(url.substr(scheme->size() + 1));
    const bool web = *scheme == L"http" || *scheme == L"https";
    if (web) {
        std::replace(rest.begin(), rest.end(), L'\\', L'/');
    }
    std::wstring_view remaining = rest;
    if (remaining.starts_with(L"//")) {
        remaining.remove_prefix(2);
        const std::size_t end = std::min(remaining.find_first_of(L"/?#"), remaining.size());
        if (web && !IsValidHost(remaining.substr(0, end))) {
            return std::nullopt;
        }
        remaining.remove_prefix(end);
    } else if (web || remaining.empty()) {
        return std::nullopt;
    }
    return UrlParts{*std::move(scheme), std::wstring(CutQueryAndFragment(remaining))};
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::wstring UnescapePath(std::wstring_view path) {
    const std::string bytes = Base::Text::ToUtf8(path);
    std::string decoded;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '%' && i + 2 < bytes.size() && HexValue(bytes[i + 1]) >= 0 && HexValue(bytes[i + 2]) >= 0) {
            decoded += static_cast<char>(HexValue(bytes[i + 1]) * 16 + HexValue(bytes[i + 2]));
            i += 2;
        } else {
            decoded += bytes[i];
        }
    }
    return Base::Text::FromUtf8Lenient(decoded);
}

std::wstring LastSegment(std::wstring_view path) {
    const std::size_t slash = path.find_last_of(L'/');
    return std::wstring(slash == std::wstring_view::npos ? path : path.substr(slash + 1));
}

[[noreturn]] void RefuseUrl(std::wstring_view reason, const std::wstring& url) {
    Error(L"Invalid download URL - " + std::wstring(reason) + L": " + url);
    throw Base::SecurityError(L"Download URL " + std::wstring(reason) + L": " + url);
}

void ValidateUrl(const std::wstring& url) {
    const auto parts = ParseAbsoluteUrl(url);
    if (!parts) {
        RefuseUrl(L"must be absolute", url);
    }
    if (parts->scheme != L"https") {
        RefuseUrl(L"must use HTTPS", url);
    }
    if (!EndsWithAsciiIgnoreCase(LastSegment(UnescapePath(parts->path)), L".zip")) {
        RefuseUrl(L"must point to a .zip file", url);
    }
}

struct DownloadClientState {
    std::mutex lock;
    std::shared_ptr<const Win32::HttpClient> client;
};

DownloadClientState& ClientState() {
    static DownloadClientState state;
    return state;
}

std::shared_ptr<const Win32::HttpClient> SharedClient() {
    DownloadClientState& state = ClientState();
    const std::lock_guard guard(state.lock);
    if (!state.client) {
        state.client = CreateHttpClient();
    }
    return state.client;
}

[[noreturn]] void ThrowFileError(const std::wstring& action, const std::wstring& path) {
    const DWORD error = ::GetLastError();
    try {
        Base::ThrowWin32Error(static_cast<std::int32_t>(error), action + L" '" + path + L"'");
    } catch (...) {
        std::throw_with_nested(Base::IoError(action + L" '" + path + L"' failed"));
    }
}

Win32::UniqueHandle CreateDestinationFile(const std::wstring& path) {
    // A link at the destination is opened as the link, so nothing it points to is overwritten.
    Win32::UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) {
        ThrowFileError(L"Creating the file", path);
    }
    return file;
}

void WriteToFile(HANDLE file, const void* data, std::size_t size, const std::wstring& path) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        DWORD written = 0;
        if (!::WriteFile(file, bytes, static_cast<DWORD>(size), &written, nullptr)) {
            ThrowFileError(L"Writing the file", path);
        }
        bytes += written;
        size -= written;
    }
}

void CloseFile(Win32::UniqueHandle& file, const std::wstring& path) {
    if (!::CloseHandle(file.release())) {
        ThrowFileError(L"Closing the file", path);
    }
}

void Transfer(const std::wstring& url, const std::wstring& destinationPath, const std::stop_token& cancellation) {
    Win32::HttpResponse response = FENWIX_SEAM_OR(DownloadClientSeam, SharedClient)()->Get(url);
    response.EnsureSuccessStatusCode();
    Win32::UniqueHandle file = CreateDestinationFile(destinationPath);
    CopyStream([&response](void* buffer, std::size_t size) { return response.Read(buffer, size); },
               [&](const void* data, std::size_t size) { WriteToFile(file.get(), data, size, destinationPath); },
               cancellation);
    CloseFile(file, destinationPath);
}

// The original failure matters more to the caller than a file that could not be removed. A link at the
// destination is removed as the link.
void DeletePartialFile(const std::wstring& path) noexcept {
    try {
        Win32::DeleteFileIfPresent(path);
    } catch (...) {
    }
}

void ThrowIfCancelled(const std::stop_token& cancellation) {
    if (cancellation.stop_requested()) {
        throw Base::CancellationError(L"The operation was canceled.");
    }
}

}  // namespace

std::uint64_t CopyStream(const ReadFunction& read, const WriteFunction& write, std::stop_token cancellation) {
    // Too large for a thread's stack.
    std::vector<char> buffer(CopyBufferSize);
    std::uint64_t total = 0;
    for (;;) {
        ThrowIfCancelled(cancellation);
        const std::size_t count = read(buffer.data(), buffer.size());
        if (count == 0) {
            return total;
        }
        ThrowIfCancelled(cancellation);
        write(buffer.data(), count);
        total += count;
    }
}

std::wstring BuildUserAgentHeader() { return Service::PackageApiClient::ComposeUserAgent(); }

std::unique_ptr<Win32::HttpClient> CreateHttpClient(std::chrono::milliseconds stallLimit) {
    std::wstring userAgent = BuildUserAgentHeader();
    // A line break would let the text end the header early and add headers of its own.
    if (userAgent.find_first_of(L"\r\n") != std::wstring::npos) {
        throw Base::ArgumentError(L"The User-Agent text holds a line break: '" + userAgent + L"'");
    }
    return std::make_unique<Win32::HttpClient>(Win32::HttpClientOptions{
        .userAgent = std::move(userAgent), .requestTimeout = std::nullopt, .idleTimeout = stallLimit});
}

std::wstring DownloadPackageAsync(const std::wstring& url, const std::wstring& destinationPath,
                                  std::stop_token cancellation) {
    ValidateUrl(url);
    Win32::CreateDirectories(Win32::GetDirectoryName(destinationPath));
    try {
        Transfer(url, destinationPath, cancellation);
    } catch (const Base::HttpRequestError& error) {
        DeletePartialFile(destinationPath);
        Error(L"Failed to download package: " + Base::ExceptionExtensions::GetMessageText(error));
        throw;
    } catch (const Base::CancellationError&) {
        DeletePartialFile(destinationPath);
        Error(L"Failed to download package: Connection timeout");
        throw;
    } catch (...) {
        DeletePartialFile(destinationPath);
        throw;
    }
    return destinationPath;
}

}  // namespace Fenwix::Launcher::Service::PackageDownloader
