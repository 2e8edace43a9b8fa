// Adds a CA certificate to the trusted roots of the Windows certificate store (the local
// machine's, kept in the registry, where `certutil -addstore Root` puts it), takes it out, or
// tells whether it is there ("yes" or "no"), by its PEM file:
//   windows_trust add|remove|has CA.pem
// Exit status 0 when done, 1 with a line on stderr otherwise.

#include <windows.h>
// After windows.h, which it builds on.
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

int Fail(const char* what) {
  std::fprintf(stderr, "windows_trust: %s (error %lu)\n", what, GetLastError());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: windows_trust add|remove|has CA.pem\n");
    return 2;
  }
  const std::string_view action = argv[1];
  std::ifstream file(argv[2], std::ios::binary);
  const std::string pem(std::istreambuf_iterator<char>(file), {});
  if (pem.empty()) {
    return Fail("cannot read the certificate");
  }

  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            nullptr, &size, nullptr, nullptr)) {
    return Fail("not a PEM certificate");
  }
  std::vector<BYTE> der(size);
  CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                       der.data(), &size, nullptr, nullptr);

  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0,
                                   CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
  if (store == nullptr) {
    return Fail("cannot open the ROOT store");
  }
  int status = 0;
  if (action == "add") {
    if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                          CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
      status = Fail("cannot add the certificate");
    }
  } else if (action == "has") {
    PCCERT_CONTEXT wanted = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), size);
    PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                      CERT_FIND_EXISTING, wanted, nullptr);
    std::printf("%s\n", found != nullptr ? "yes" : "no");
  } else {
    PCCERT_CONTEXT wanted = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), size);
    PCCERT_CONTEXT found = wanted == nullptr
                               ? nullptr
                               : CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                            CERT_FIND_EXISTING, wanted, nullptr);
    if (found == nullptr || !CertDeleteCertificateFromStore(found)) {
      status = Fail("cannot remove the certificate");
    }
    if (wanted != nullptr) {
      CertFreeCertificateContext(wanted);
    }
  }
  CertCloseStore(store, 0);
  return status;
}
