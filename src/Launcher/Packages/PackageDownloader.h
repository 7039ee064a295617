#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "Launcher/Win32/HttpClient.h"

namespace Fenwix::Launcher::Packages::PackageDownloader {

// Every read of the body has a fixed cost: through 8 KiB reads the body arrives at about a third of the
// rate of 1 MiB reads, and reads beyond 256 KiB gain nothing more (scripts/bench-update measures it).
inline constexpr std::size_t CopyBufferSize = 1 << 20;

// Fetches one package archive into destinationPath and returns that path once the file is complete.
// Only absolute https addresses of a ".zip" file are fetched (SecurityError before any connection).
// Failures after the request was sent leave no file at the destination, an older one included:
// HttpRequestError (transport, or a status outside 200 to 299), CancellationError, IoError (the file).
// There is no time-out; a stop request is honoured between two pieces of the body.
std::wstring DownloadPackageAsync(const std::wstring& url, const std::wstring& destinationPath,
                                  std::stop_token cancellation = {});

// A new client without time-out that sends the User-Agent header; the module keeps one for the life of
// the process.
[[nodiscard]] std::unique_ptr<Win32::HttpClient> CreateHttpClient();

// "Fenwix-Launcher/<version> (Windows NT <windows version>; <architecture>; <language>)", as composed.
[[nodiscard]] std::wstring BuildUserAgentHeader();

// Copies a body from read to write through one buffer of CopyBufferSize bytes (made for the call)
// until read gives 0; returns the number of bytes copied.
using ReadFunction = std::function<std::size_t(void* buffer, std::size_t size)>;
using WriteFunction = std::function<void(const void* data, std::size_t size)>;
std::uint64_t CopyStream(const ReadFunction& read, const WriteFunction& write, std::stop_token cancellation = {});

}  // namespace Fenwix::Launcher::Packages::PackageDownloader
