/*
 * Holds one extra authority path in a function-local static and passes it to the engine's
 * HttpRequest; a new path replaces the old one.
 */
#include "Scrpts/Net/RequestCertificates.h"

#include <cstdlib>

#include "engine/core/Log.h"
#include "engine/net/HttpRequest.h"

namespace {
std::string& extraFile() {
  static std::string path;
  return path;
}
}  // namespace

void RequestCertificates::TrustExtraAuthorities(const std::string& pemPath) {
  extraFile() = pemPath;
  engine::HttpRequest::SetExtraCaFile(pemPath);
}

const std::string& RequestCertificates::ExtraAuthorities() { return extraFile(); }

void RequestCertificates::ConfigureFromEnvironment() {
  // An unset and an empty variable are treated alike: neither changes the current setting.
  if (const char* path = std::getenv("LUMO_EXTRA_CA_FILE"); path && *path) {
    engine::Log::Info(std::string("trusting extra certificate authorities from ") + path);
    TrustExtraAuthorities(path);
  }
}
