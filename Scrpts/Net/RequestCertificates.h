#pragma once
// How the requester's HTTPS transfers trust servers: the platform's standard validation
// against the system's certificate store, plus optionally one extra PEM file of authorities
// (an app's own CA, or a test CA). A certificate that does not validate makes the transfer
// fail as a connection failure; nothing here ever turns validation off.
#include <string>

class RequestCertificates {
 public:
  // Trusts the authorities in pemPath in addition to the system store (empty: system only).
  // Applies to transfers started afterwards.
  static void TrustExtraAuthorities(const std::string& pemPath);
  static const std::string& ExtraAuthorities();
  // Reads LUMO_EXTRA_CA_FILE from the environment (the desktop host sets it for a private server).
  static void ConfigureFromEnvironment();
};
