#include "tests/engine/host/JvmTestSupport.h"

#include <openssl/evp.h>

#include <cstdio>

// For runs outside ctest: the sanitizers leave the VM's signals to it, and the exit-time leak
// scan, which cannot stop the VM's threads reliably, is off (ctest passes the same through
// the environment).
extern "C" const char* __asan_default_options() { return "handle_segv=0:allow_user_segv_handler=1:detect_leaks=0"; }

namespace lumo_test {

std::shared_ptr<engine::JniBridge> SharedJvm() {
  static const std::shared_ptr<engine::JniBridge> bridge =
      engine::JniBridge::StartVm({.classPath = LUMO_TEST_CLASSPATH, .options = {"-Xcheck:jni", "-Xss2m"}});
  return bridge;
}

std::string Md5Hex(engine::HostBytes bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  std::string hex;
  char pair[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

}  // namespace lumo_test
