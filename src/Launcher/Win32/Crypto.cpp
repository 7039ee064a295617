/*
 * Produces random bytes and SHA-256 digests through the BCrypt functions. A Sha256 object is ready
 * once constructed, takes any number of Update calls and gives its digest through a single Finish.
 * Failing statuses are raised as exceptions.
 */
#include "Launcher/Win32/Crypto.h"

#include <algorithm>
#include <limits>
#include <string>

#include "Launcher/Base/Win32ContextException.h"

namespace Fenwix::Launcher::Win32 {
namespace {

// BCrypt reports NTSTATUS values; they travel as the error code.
void ThrowIfStatusFailed(NTSTATUS status, const wchar_t* operation) {
    // Only negative NTSTATUS values are errors; success and informational ones pass.
    if (status < 0) {
        Base::ThrowWin32Error(static_cast<std::int32_t>(status), std::wstring(operation) + L" failed");
    }
}

}  // namespace

void FillRandomBytes(std::span<std::byte> bytes) {
    while (!bytes.empty()) {
        // The length parameter is a ULONG, so a longer span is handled in several pieces; an empty
        // one makes no call.
        const auto chunk = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), std::numeric_limits<ULONG>::max()));
        ThrowIfStatusFailed(
            ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data()), chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG),
            L"Generating random bytes");
        bytes = bytes.subspan(chunk);
    }
}

Sha256::Sha256() {
    ThrowIfStatusFailed(::BCryptOpenAlgorithmProvider(algorithm_.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0),
                        L"Opening the SHA-256 provider");
    // The hash depends on the provider opened above; hash_ is declared after algorithm_ and
    // therefore destroyed before it.
    ThrowIfStatusFailed(::BCryptCreateHash(algorithm_.get(), hash_.put(), nullptr, 0, nullptr, 0, 0),
                        L"Creating a SHA-256 hash");
}

void Sha256::Update(std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        const auto chunk = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), std::numeric_limits<ULONG>::max()));
        // BCryptHashData does not write to its input; the parameter is merely not const-qualified.
        auto* input = reinterpret_cast<PUCHAR>(const_cast<std::byte*>(bytes.data()));
        ThrowIfStatusFailed(::BCryptHashData(hash_.get(), input, chunk, 0), L"Hashing data");
        bytes = bytes.subspan(chunk);
    }
}

Sha256Digest Sha256::Finish() {
    Sha256Digest digest{};
    ThrowIfStatusFailed(::BCryptFinishHash(hash_.get(), digest.data(), static_cast<ULONG>(digest.size()), 0),
                        L"Finishing a SHA-256 hash");
    // A finished BCrypt hash cannot be used again, so its handle is given up at once.
    hash_.reset();
    return digest;
}

}  // namespace Fenwix::Launcher::Win32
