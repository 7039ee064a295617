// Adds a certificate (DER or PEM file) to the LocalMachine Root store, so that the default
// certificate validation trusts the local test service.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/Handles.h"

namespace {

inline void CloseStore(HCERTSTORE store) noexcept { ::CertCloseStore(store, 0); }
using UniqueCertificateStore =
    Fenwix::Launcher::Win32::UniqueResource<Fenwix::Launcher::Win32::PointerTraits<HCERTSTORE, &CloseStore>>;

std::vector<BYTE> DecodePem(const std::string& pem) {
    DWORD size = 0;
    if (!::CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                                nullptr, nullptr)) {
        return {};
    }
    std::vector<BYTE> der(size);
    if (!::CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                                &size, nullptr, nullptr)) {
        return {};
    }
    der.resize(size);
    return der;
}

std::vector<BYTE> ReadCertificate(const std::wstring& path) {
    const std::string content = Fenwix::Launcher::Win32::ReadFile(path);
    // The header line decides the format, not the file extension. Content without it is passed on
    // unchanged as DER.
    if (content.find("-----BEGIN CERTIFICATE-----") != std::string::npos) {
        return DecodePem(content);
    }
    return {content.begin(), content.end()};
}

// Must be called directly after the failed call, since another Windows call in between could
// replace the error code. Returns 1 so that wmain can return it as the exit code.
int Fail(const wchar_t* what) {
    std::fwprintf(stderr, L"TrustTestCertificate: %ls failed (error %lu)\n", what, ::GetLastError());
    return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fwprintf(stderr, L"Usage: TrustTestCertificate <certificate.pem|.cer>\n");
        return 2;
    }
    std::vector<BYTE> der;
    try {
        der = ReadCertificate(argv[1]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "TrustTestCertificate: %s\n", error.what());
        return 1;
    }
    if (der.empty()) {
        std::fwprintf(stderr, L"TrustTestCertificate: no certificate in %ls\n", argv[1]);
        return 1;
    }
    UniqueCertificateStore store(
        ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root"));
    if (!store) {
        return Fail(L"Opening the LocalMachine Root store");
    }
    if (!::CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                            static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
        return Fail(L"Adding the certificate");
    }
    std::fwprintf(stdout, L"Trusted %ls\n", argv[1]);
    return 0;
}
