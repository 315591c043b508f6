#include "packages/sandbox-helper/native/sandbox/util/sha256_hex.hpp"

#include <openssl/sha.h>

#include "platform/error.hpp"

namespace sandbox {

std::string sha256_hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  unsigned char digest[SHA256_DIGEST_LENGTH];
  if (SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest) ==
      nullptr) {
    platform::fatal("SHA-256 failed");
  }
  std::string out;
  out.reserve(2 * SHA256_DIGEST_LENGTH);
  for (unsigned char b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

}  // namespace sandbox
