// Download body throughput: the package downloader against plain WinHTTP calls and against its own
// client, reading the same reply through buffers of several sizes. Used by scripts/bench-update; not a test.
//
// DownloadBenchmark.exe <https url> <destination file> [runs]
//
// Prints one line per reader: "reader=<name> bytes=<n> best_seconds=<s> mb_s=<rate>", best of the runs
// (each run takes every reader in turn). The plain WinHTTP readers discard the body ("memory") or write
// it to the destination ("file"), as the downloader does; the "client" readers are the downloader's
// own HTTPS client and write loop with other buffer sizes.

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchmarkSupport.h"
#include "Launcher/Base/ExceptionExtensions.h"
#include "Launcher/Base/Win32ContextException.h"
#include "Launcher/Service/PackageDownloader.h"
#include "Launcher/Win32/Handles.h"
#include "Launcher/Win32/HttpClient.h"
#include "Launcher/Win32/WinHttp.h"

namespace {

using Fenwix::Launcher::Benchmarks::FileSize;
using Fenwix::Launcher::Benchmarks::Seconds;

using Fenwix::Launcher::Win32::UniqueHandle;
using Fenwix::Launcher::Win32::UniqueInternetHandle;

void Check(bool succeeded, const wchar_t* what) {
    if (!succeeded) {
        Fenwix::Launcher::Base::ThrowLastError(what);
    }
}

// One GET through the session, the body read with WinHttpReadData into a buffer of the given size.
std::uint64_t PlainGet(HINTERNET session, const Fenwix::Launcher::Win32::HttpUrl& url, std::size_t bufferSize,
                       HANDLE file) {
    const UniqueInternetHandle connection(::WinHttpConnect(session, url.host.c_str(), url.port, 0));
    Check(connection.valid(), L"WinHttpConnect");
    const UniqueInternetHandle request(::WinHttpOpenRequest(connection.get(), L"GET", url.pathAndQuery.c_str(), nullptr,
                                                            WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                            WINHTTP_FLAG_SECURE));
    Check(request.valid(), L"WinHttpOpenRequest");
    Check(::WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0),
          L"WinHttpSendRequest");
    Check(::WinHttpReceiveResponse(request.get(), nullptr), L"WinHttpReceiveResponse");
    std::vector<char> buffer(bufferSize);
    std::uint64_t total = 0;
    for (;;) {
        DWORD read = 0;
        Check(::WinHttpReadData(request.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read),
              L"WinHttpReadData");
        if (read == 0) {
            return total;
        }
        DWORD written = 0;
        if (file != nullptr) {
            Check(::WriteFile(file, buffer.data(), read, &written, nullptr) && written == read, L"WriteFile");
        }
        total += read;
    }
}

// The downloader's own client and write loop with another buffer size.
std::uint64_t ClientGet(const Fenwix::Launcher::Win32::HttpClient& client, const std::wstring& url,
                        std::size_t bufferSize, const std::wstring& destination) {
    Fenwix::Launcher::Win32::HttpResponse response = client.Get(url);
    response.EnsureSuccessStatusCode();
    const UniqueHandle file(
        ::CreateFileW(destination.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    Check(file.valid(), L"CreateFileW");
    std::vector<char> buffer(bufferSize);
    std::uint64_t total = 0;
    while (const std::size_t read = response.Read(buffer.data(), buffer.size())) {
        DWORD written = 0;
        Check(::WriteFile(file.get(), buffer.data(), static_cast<DWORD>(read), &written, nullptr) && written == read,
              L"WriteFile");
        total += read;
    }
    return total;
}

struct Reader {
    std::string name;
    std::function<std::uint64_t()> transfer;
    std::uint64_t bytes = 0;
    double bestSeconds = 1e300;
};

// Every reader once per round, so that a change of the machine's load meets them all alike.
void RunRounds(std::vector<Reader>& readers, int rounds) {
    for (int round = 0; round < rounds; ++round) {
        for (Reader& reader : readers) {
            const double start = Seconds();
            reader.bytes = reader.transfer();
            reader.bestSeconds = std::min(reader.bestSeconds, Seconds() - start);
        }
    }
}

void Print(const Reader& reader) {
    std::printf("reader=%s bytes=%llu best_seconds=%.3f mb_s=%.1f\n", reader.name.c_str(),
                static_cast<unsigned long long>(reader.bytes), reader.bestSeconds,
                static_cast<double>(reader.bytes) / 1048576.0 / reader.bestSeconds);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fwprintf(stderr, L"usage: DownloadBenchmark <https url> <destination file> [runs]\n");
        return 2;
    }
    const std::wstring url = argv[1];
    const std::wstring destination = argv[2];
    const int runs = argc > 3 ? std::max(1, static_cast<int>(std::wcstol(argv[3], nullptr, 10))) : 3;
    namespace PackageDownloader = Fenwix::Launcher::Service::PackageDownloader;
    try {
        const auto parts = Fenwix::Launcher::Win32::CrackHttpUrl(url);
        if (!parts) {
            throw std::runtime_error("not an absolute https URL");
        }
        const UniqueInternetHandle session(::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                                         WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
        Check(session.valid(), L"WinHttpOpen");
        const auto client = PackageDownloader::CreateHttpClient();
        std::vector<Reader> readers;
        for (const std::size_t size : {8u << 10, 64u << 10, 256u << 10, 1u << 20, 4u << 20}) {
            const std::string name = std::to_string(size >> 10) + "k";
            readers.push_back(
                {"client-file-" + name, [&, size] { return ClientGet(*client, url, size, destination); }});
            readers.push_back(
                {"winhttp-memory-" + name, [&, size] { return PlainGet(session.get(), *parts, size, nullptr); }});
            readers.push_back({"winhttp-file-" + name, [&, size] {
                                   const UniqueHandle file(::CreateFileW(destination.c_str(), GENERIC_WRITE, 0, nullptr,
                                                                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                                                         nullptr));
                                   Check(file.valid(), L"CreateFileW");
                                   return PlainGet(session.get(), *parts, size, file.get());
                               }});
        }
        readers.push_back({"downloader", [&] {
                               (void)PackageDownloader::DownloadPackageAsync(url, destination);
                               return FileSize(destination);
                           }});
        RunRounds(readers, runs);
        for (const Reader& reader : readers) {
            Print(reader);
        }
        ::DeleteFileW(destination.c_str());
    } catch (const std::exception& error) {
        std::fwprintf(stderr, L"download failed: %ls\n",
                      Fenwix::Launcher::Base::ExceptionExtensions::GetFullMessage(error, 10).c_str());
        return 1;
    }
    return 0;
}
