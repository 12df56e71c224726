// Test tool: trusts a PEM certificate in the current user's "Root" store of a Wine prefix, the
// way a test CA reaches the Windows client without any change to the program, which trusts the
// system store alone.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: add_root_ca CERT.pem\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream pem;
    pem << in.rdbuf();
    const std::string text = pem.str();
    DWORD size = 0;
    if (text.empty() || !CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64HEADER,
                                              nullptr, &size, nullptr, nullptr)) {
        std::fprintf(stderr, "add_root_ca: not a PEM certificate\n");
        return 1;
    }
    std::vector<BYTE> der(size);
    CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64HEADER, der.data(), &size,
                         nullptr, nullptr);
    if (!CertAddEncodedCertificateToSystemStoreW(L"Root", der.data(), size)) {
        std::fprintf(stderr, "add_root_ca: the Root store refused it (%lu)\n", GetLastError());
        return 1;
    }
    return 0;
}
