#pragma once
// A throw-away certificate authority and a server certificate signed by it, made at run time
// with OpenSSL (EC P-256, SHA-256, valid from an hour ago for a week). The server certificate
// names localhost, 127.0.0.1 and ::1, so HTTPS clients that trust the CA accept a
// TestHttpServer started with it, and clients that don't reject it.
#include <filesystem>
#include <string>

namespace testsupport {

struct TestCertificates {
  std::string caCertPem;
  std::string serverCertPem;
  std::string serverKeyPem;

  static TestCertificates Make();
  // Writes the CA certificate as a PEM file (what a client adds to its trusted store).
  void WriteCaFile(const std::filesystem::path& path) const;
};

}  // namespace testsupport
