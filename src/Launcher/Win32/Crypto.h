#pragma once

#include <windows.h>
#include <bcrypt.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "Launcher/Win32/Handles.h"

namespace Fenwix::Launcher::Win32 {

inline void CloseAlgorithmProvider(BCRYPT_ALG_HANDLE algorithm) noexcept {
    ::BCryptCloseAlgorithmProvider(algorithm, 0);
}
inline void DestroyHash(BCRYPT_HASH_HANDLE hash) noexcept { ::BCryptDestroyHash(hash); }

using UniqueAlgorithmProvider = UniqueResource<PointerTraits<BCRYPT_ALG_HANDLE, &CloseAlgorithmProvider>>;
using UniqueHash = UniqueResource<PointerTraits<BCRYPT_HASH_HANDLE, &DestroyHash>>;

using Sha256Digest = std::array<std::uint8_t, 32>;

// Fills the bytes from the system's preferred random number generator.
void FillRandomBytes(std::span<std::byte> bytes);

// A SHA-256 computation on the system's cryptography provider, fed piece by piece.
class Sha256 {
public:
    Sha256();
    void Update(std::span<const std::byte> bytes);
    // Ends the computation; the object cannot be fed afterwards.
    [[nodiscard]] Sha256Digest Finish();

private:
    UniqueAlgorithmProvider algorithm_;
    UniqueHash hash_;
};

}  // namespace Fenwix::Launcher::Win32
