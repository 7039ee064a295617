// Hashing throughput: BCrypt's SHA-256 over bytes already in memory (on one thread, and file by file on
// as many threads as the verifier uses), the same calls fed from the files
// through read buffers of several sizes, the same reads without hashing ("read-only-256k"), and the
// hash verifier itself; once for one large file and once for every file below a folder (one hash per
// file, as a package's verification runs). Used by scripts/bench-update; not a test.
//
// HashBenchmark.exe <file> <folder> [runs]
//
// Prints one line per way: "set=<file|folder> hasher=<name> bytes=<n> best_seconds=<s> mb_s=<rate>",
// best of the runs (each run takes every way in turn). The files should be in the page cache (the
// script reads them first), so that reads cost no disk time. Each plain loop keeps its one buffer for
// all files but one, which makes a new one for each file; "verify-all-files" is the verifier checking a
// manifest of the folder's files.

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchmarkSupport.h"
#include "Launcher/Base/ExceptionExtensions.h"
#include "Launcher/Base/ParallelWork.h"
#include "Launcher/Base/Win32ContextException.h"
#include "Launcher/Download/HashVerifier.h"
#include "Launcher/Win32/Crypto.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/Handles.h"

namespace {

using Fenwix::Launcher::Benchmarks::Seconds;

namespace HashVerifier = Fenwix::Launcher::Download::HashVerifier;
namespace Models = Fenwix::Launcher::Models;
using Fenwix::Launcher::Win32::Sha256;
using Fenwix::Launcher::Win32::UniqueHandle;

// The threads VerifyAllFiles hashes on.
constexpr unsigned kVerifierThreads = 4;

std::span<const std::byte> BytesOf(const std::string& content) {
    return std::as_bytes(std::span(content.data(), content.size()));
}

void HashInMemory(const std::string& content) {
    Sha256 sha256;
    sha256.Update(BytesOf(content));
    (void)sha256.Finish();
}

// The verifier's reading loop with another buffer; without a hash it only reads.
void ReadThroughBuffer(const std::wstring& path, std::span<std::byte> buffer, Sha256* sha256) {
    const UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) {
        Fenwix::Launcher::Base::ThrowLastError(L"CreateFileW");
    }
    for (;;) {
        DWORD read = 0;
        if (!::ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
            Fenwix::Launcher::Base::ThrowLastError(L"ReadFile");
        }
        if (read == 0) {
            return;
        }
        if (sha256 != nullptr) {
            sha256->Update(buffer.first(read));
        }
    }
}

void HashThroughBuffer(const std::wstring& path, std::span<std::byte> buffer) {
    Sha256 sha256;
    ReadThroughBuffer(path, buffer, &sha256);
    (void)sha256.Finish();
}

struct Way {
    std::string set;
    std::string name;
    std::function<void()> hash;
    std::uint64_t bytes = 0;
    double bestSeconds = 1e300;
};

std::string HexOf(const Fenwix::Launcher::Win32::Sha256Digest& digest) {
    std::string text;
    for (const std::uint8_t byte : digest) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

// A manifest listing every file below the folder with its hash.
Models::PackageManifest ManifestOf(const std::vector<std::wstring>& names, const std::vector<std::string>& contents) {
    Models::PackageManifest manifest;
    manifest.Files.emplace();
    for (std::size_t i = 0; i < names.size(); ++i) {
        Sha256 sha256;
        sha256.Update(BytesOf(contents[i]));
        const std::string hex = HexOf(sha256.Finish());
        Models::PackageFile file;
        file.Name = names[i];
        file.Hash = std::wstring(hex.begin(), hex.end());
        file.Location = Models::FileLocation::PackageContent;
        manifest.Files->push_back(std::move(file));
    }
    return manifest;
}

void AddWays(std::vector<Way>& ways, const std::string& set, const std::vector<std::wstring>& paths,
             const std::vector<std::string>& contents) {
    std::uint64_t bytes = 0;
    for (const std::string& content : contents) {
        bytes += content.size();
    }
    ways.push_back({set, "bcrypt-memory",
                    [&contents] {
                        for (const std::string& content : contents) {
                            HashInMemory(content);
                        }
                    },
                    bytes});
    // The verifier hashes a package's files on as many threads, handed out the same way.
    ways.push_back({set, "bcrypt-memory-" + std::to_string(kVerifierThreads) + "-threads",
                    [&contents] {
                        Fenwix::Launcher::Base::ParallelWork::RunAll(
                            contents.size(), kVerifierThreads,
                            [&](std::size_t index) { HashInMemory(contents[index]); });
                    },
                    bytes});
    for (const std::size_t size : {4u << 10, 16u << 10, 64u << 10, 128u << 10, 256u << 10, 1u << 20, 4u << 20}) {
        const auto buffer = std::make_shared<std::vector<std::byte>>(size);
        ways.push_back({set, "file-" + std::to_string(size >> 10) + "k",
                        [&paths, buffer] {
                            for (const std::wstring& path : paths) {
                                HashThroughBuffer(path, *buffer);
                            }
                        },
                        bytes});
    }
    // What opening and reading the files costs without any hashing.
    const auto readBuffer = std::make_shared<std::vector<std::byte>>(256u << 10);
    ways.push_back({set, "read-only-256k",
                    [&paths, readBuffer] {
                        for (const std::wstring& path : paths) {
                            ReadThroughBuffer(path, *readBuffer, nullptr);
                        }
                    },
                    bytes});
    // What a new buffer for every file costs.
    ways.push_back({set, "file-1024k-new-buffer-per-file",
                    [&paths] {
                        for (const std::wstring& path : paths) {
                            std::vector<std::byte> buffer(1 << 20);
                            HashThroughBuffer(path, buffer);
                        }
                    },
                    bytes});
    ways.push_back({set, "hash-verifier",
                    [&paths] {
                        for (const std::wstring& path : paths) {
                            if (!HashVerifier::ComputeFileHash(path)) {
                                throw std::runtime_error("the verifier could not hash a file");
                            }
                        }
                    },
                    bytes});
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fwprintf(stderr, L"usage: HashBenchmark <file> <folder> [runs]\n");
        return 2;
    }
    namespace Win32 = Fenwix::Launcher::Win32;
    const int runs = argc > 3 ? std::max(1, static_cast<int>(std::wcstol(argv[3], nullptr, 10))) : 3;
    try {
        const std::vector<std::wstring> file = {argv[1]};
        const std::vector<std::string> fileContent = {Win32::ReadFile(argv[1])};
        const std::wstring folder = argv[2];
        const std::vector<std::wstring> names = Win32::ListFilesBelow(folder);
        std::vector<std::wstring> paths;
        std::vector<std::string> contents;
        for (const std::wstring& name : names) {
            paths.push_back(Win32::JoinPath(folder, name));
            contents.push_back(Win32::ReadFile(paths.back()));
        }
        const Models::PackageManifest manifest = ManifestOf(names, contents);

        std::vector<Way> ways;
        AddWays(ways, "file", file, fileContent);
        AddWays(ways, "folder", paths, contents);
        ways.push_back({"folder", "verify-all-files",
                        [&] {
                            if (!HashVerifier::VerifyAllFiles(folder, manifest, true)) {
                                throw std::runtime_error("the folder did not verify");
                            }
                        },
                        ways.back().bytes});
        for (int run = 0; run < runs; ++run) {
            for (Way& way : ways) {
                const double start = Seconds();
                way.hash();
                way.bestSeconds = std::min(way.bestSeconds, Seconds() - start);
            }
        }
        for (const Way& way : ways) {
            std::printf("set=%s hasher=%s bytes=%llu best_seconds=%.3f mb_s=%.1f\n", way.set.c_str(), way.name.c_str(),
                        static_cast<unsigned long long>(way.bytes), way.bestSeconds,
                        static_cast<double>(way.bytes) / 1048576.0 / way.bestSeconds);
        }
        std::printf("set=folder files=%zu\n", paths.size());
    } catch (const std::exception& error) {
        std::fwprintf(stderr, L"hashing failed: %ls\n",
                      Fenwix::Launcher::Base::ExceptionExtensions::GetFullMessage(error, 10).c_str());
        return 1;
    }
    return 0;
}
