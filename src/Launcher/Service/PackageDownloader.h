#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "Launcher/Base/Seam.h"
#include "Launcher/Win32/HttpClient.h"

namespace Fenwix::Launcher::Service::PackageDownloader {

// Every read of the body has a fixed cost: through 8 KiB reads the body arrives at about a third of the
// rate of 1 MiB reads, and reads beyond 256 KiB gain nothing more (scripts/bench-update measures it).
inline constexpr std::size_t CopyBufferSize = 1 << 20;

// A download may take any time, but one that receives nothing for this long fails.
inline constexpr std::chrono::milliseconds StallLimit = std::chrono::minutes(5);

// Fetches one package archive into destinationPath and returns that path once the file is complete.
// Only absolute https addresses of a ".zip" file are fetched (SecurityError before any connection).
// Failures after the request was sent leave no file at the destination, an older one included:
// HttpRequestError (transport, a status outside 200 to 299, or StallLimit without any data),
// CancellationError, IoError (the file). There is no time-out for the whole transfer; a stop request
// is honoured between two pieces of the body.
std::wstring DownloadPackageAsync(const std::wstring& url, const std::wstring& destinationPath,
                                  std::stop_token cancellation = {});

// A new client without time-out for a whole transfer, failing a wait that receives nothing for
// stallLimit, that sends the User-Agent header; the module keeps one for the life of the process.
[[nodiscard]] std::unique_ptr<Win32::HttpClient> CreateHttpClient(std::chrono::milliseconds stallLimit = StallLimit);

// "Fenwix-Launcher/<version> (Windows NT <windows version>; <architecture>; <language>)", as composed.
[[nodiscard]] std::wstring BuildUserAgentHeader();

// Copies a body from read to write through one buffer of CopyBufferSize bytes (made for the call)
// until read gives 0; returns the number of bytes copied.
using ReadFunction = std::function<std::size_t(void* buffer, std::size_t size)>;
using WriteFunction = std::function<void(const void* data, std::size_t size)>;
std::uint64_t CopyStream(const ReadFunction& read, const WriteFunction& write, std::stop_token cancellation = {});

// Answers the client the downloads go through instead of the module's own, so that a test need not
// wait five minutes for a stall (CreateHttpClient makes one with a shorter limit).
FENWIX_SEAM(DownloadClientSeam, std::shared_ptr<const Win32::HttpClient>());

}  // namespace Fenwix::Launcher::Service::PackageDownloader
