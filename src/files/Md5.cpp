#include "files/Md5.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace qim {

Md5Digest md5(std::string_view bytes) {
  Md5Digest out{};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  unsigned int len = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1 || len != out.size()) {
    // Only an allocation failure inside OpenSSL gets here.
    throw std::runtime_error("MD5 digest could not be computed");
  }
  return out;
}

std::string md5Text(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const uint8_t b : md5(bytes)) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

}  // namespace qim
