/*
 * Builds a certificate set in memory for TLS tests: a self-signed CA and a localhost server
 * certificate signed by it, both handed out as PEM text with the server's key. The CA comes first,
 * because the server certificate takes its issuer name, key identifier and signature from it. The
 * CA's private key is dropped when Make returns, so nothing more can be signed with it. OpenSSL
 * objects sit in owning handles, so a failed Check can throw midway without leaking them.
 */
#include "tests/support/TestCertificates.h"

#include <openssl/pem.h>

#include <fstream>
#include <memory>
#include <stdexcept>

#include "tests/support/OpenSslHandles.h"

namespace testsupport {
namespace {

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what + " failed");
}

Key MakeKey() {
  Key key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "EVP_EC_gen");
  return key;
}

// For a self-signed certificate `issuer` is `cert` itself. The context lets OpenSSL work out
// values such as "hash" from the certificates' keys. X509_add_ext stores a copy, so `ext` still
// frees its own.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  Extension ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  Check(ext != nullptr, value);
  Check(X509_add_ext(cert, ext.get(), -1) == 1, "X509_add_ext");
}

// A certificate for `subjectKey` named `commonName`; issuer == nullptr makes it self-signed.
Cert MakeCertificate(EVP_PKEY* subjectKey, const char* commonName, long serial, X509* issuer, EVP_PKEY* issuerKey) {
  Cert cert(X509_new());
  Check(cert != nullptr, "X509_new");
  // Versions count from zero, so 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Starting an hour in the past tolerates a clock that runs slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), subjectKey);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Lumo tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  // Needs the public key set above, and must precede the authority identifier, which for the CA is
  // read from this very extension.
  AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  if (!issuer) {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    AddExtension(cert.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");
  }
  // Signing comes last because the signature covers every field and extension; a later change
  // would invalidate it.
  Check(X509_sign(cert.get(), issuerKey, EVP_sha256()) > 0, "X509_sign");
  return cert;
}

// The bytes belong to the BIO, so they are copied out before it is freed.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string CertPem(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  Check(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM_write_bio_X509");
  return BioText(bio.get());
}

std::string KeyPem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  Check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "PEM_write_bio_PrivateKey");
  return BioText(bio.get());
}

}  // namespace

TestCertificates TestCertificates::Make() {
  // Keeps serials distinct across calls: the first uses 1 and 2, the next 3 and 4.
  static long serial = 1;
  Key caKey = MakeKey();
  Cert ca = MakeCertificate(caKey.get(), "Lumo Test CA", serial++, nullptr, caKey.get());
  Key serverKey = MakeKey();
  Cert server = MakeCertificate(serverKey.get(), "localhost", serial++, ca.get(), caKey.get());
  return {CertPem(ca.get()), CertPem(server.get()), KeyPem(serverKey.get())};
}

void TestCertificates::WriteCaFile(const std::filesystem::path& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << caCertPem;
  Check(static_cast<bool>(out), "writing the CA file");
}

}  // namespace testsupport
