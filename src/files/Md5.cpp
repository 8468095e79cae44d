// SPDX-License-Identifier: Apache-2.0
#include "files/Md5.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

#include "text/HexText.h"

namespace qim {

namespace {

// Feeds the pieces that feed(update) hands over into one digest.
template <typename Feed>
Md5Digest digestOf(Feed feed) {
  Md5Digest out{};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  unsigned int len = 0;
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) == 1;
  if (ok) feed([&](std::string_view piece) { ok = ok && EVP_DigestUpdate(ctx.get(), piece.data(), piece.size()) == 1; });
  if (!ok || EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1 || len != out.size()) {
    // Only an allocation failure inside OpenSSL gets here.
    throw std::runtime_error("MD5 digest could not be computed");
  }
  return out;
}

}  // namespace

Md5Digest md5(std::string_view bytes) {
  return digestOf([&](auto update) { update(bytes); });
}

Md5Digest md5OfCrLfLines(const std::vector<std::string>& lines, std::size_t first, bool endsWithLineBreak) {
  return digestOf([&](auto update) {
    // The lines go to the digest in pieces of some kilobytes: one update per
    // line and line break would cost more than the digest itself.
    constexpr std::size_t kPiece = 16 * 1024;
    std::string piece;
    piece.reserve(kPiece + 256);
    for (std::size_t i = first; i < lines.size(); ++i) {
      if (piece.size() + lines[i].size() + 2 > kPiece && !piece.empty()) {
        update(piece);
        piece.clear();
      }
      if (lines[i].size() + 2 > kPiece) {
        update(lines[i]);
      } else {
        piece += lines[i];
      }
      if (i + 1 < lines.size() || endsWithLineBreak) piece += "\r\n";
    }
    if (!piece.empty()) update(piece);
  });
}

std::string md5Text(std::string_view bytes) {
  return hexLine(md5(bytes), HexCase::Lower);
}

}  // namespace qim
