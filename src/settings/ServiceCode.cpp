// SPDX-License-Identifier: Apache-2.0
#include "settings/ServiceCode.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <future>
#include <system_error>
#include <vector>

#include "text/HexText.h"

namespace qim {
namespace {

// Longest decimal count that can lie within the bounds.
constexpr std::size_t kMaxIterationDigits = 7;
// The smallest eight-digit number is 10000000, so a bound below it fits in seven digits. If the
// bound were raised past that, parse would refuse counts that hashServiceCode accepts.
static_assert(kMaxServiceCodeIterations < 10000000, "kMaxIterationDigits must cover the bound");

// Succeeds only when the text decodes to exactly `bytes` bytes. The size is checked before the
// copy, so `out` is never overrun and stays untouched on failure.
bool readHex(std::string_view text, std::uint8_t* out, std::size_t bytes) {
  const auto read = parseHexBytes(text);
  if (!read || read->size() != bytes) return false;
  std::copy(read->begin(), read->end(), out);
  return true;
}

// The stored form writes hex digits in lower case.
std::string writeHex(const std::uint8_t* bytes, std::size_t count) { return hexLine(bytes, count, HexCase::Lower); }

// The text up to the next '$' (or the end); `rest` moves past it.
std::string_view nextField(std::string_view& rest, bool& hadSeparator) {
  // With no '$' left, find gives npos and substr(0, npos) takes the whole rest. "a$b" yields "a"
  // with a separator and leaves "b"; the next call yields "b" without one and leaves nothing.
  const std::size_t end = rest.find('$');
  const std::string_view field = rest.substr(0, end);
  hadSeparator = end != std::string_view::npos;
  rest = hadSeparator ? rest.substr(end + 1) : std::string_view();
  return field;
}

bool iterationsInBounds(std::uint32_t iterations) {
  return iterations >= kMinServiceCodeIterations && iterations <= kMaxServiceCodeIterations;
}

}  // namespace

// The position in kServiceCodeNames becomes the enumerator, so the table and the enum must keep
// the same order. The comparison is exact, including case.
std::optional<ServiceCodeName> serviceCodeNameFrom(std::string_view name) {
  for (std::size_t i = 0; i < kServiceCodeNames.size(); ++i)
    if (name == kServiceCodeNames[i]) return static_cast<ServiceCodeName>(i);
  return std::nullopt;
}

std::string serviceCodeKey(ServiceCodeName name) {
  return std::string(kServiceCodeKeyPrefix) + kServiceCodeNames[static_cast<std::size_t>(name)];
}

bool isServiceCode(std::string_view code) {
  if (code.size() != kServiceCodeLength) return false;
  for (char c : code)
    if (c < 0x21 || c > 0x7E) return false;
  return true;
}

std::optional<ServiceCodeHash> ServiceCodeHash::parse(std::string_view text) {
  std::string_view rest = text;
  bool more = false;
  // nextField sets `more`, so it has to run before `!more` is tested; the left-to-right order of
  // || ensures that.
  if (nextField(rest, more) != kServiceCodeHashScheme || !more) return std::nullopt;

  const std::string_view count = nextField(rest, more);
  // A leading zero is refused so that each count has one spelling. The digit limit also keeps the
  // sum below 9999999, or equal to it, which 32 bits hold without overflow.
  if (!more || count.empty() || count.size() > kMaxIterationDigits || count[0] == '0') return std::nullopt;
  std::uint32_t iterations = 0;
  for (char c : count) {
    if (c < '0' || c > '9') return std::nullopt;
    iterations = iterations * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (!iterationsInBounds(iterations)) return std::nullopt;

  ServiceCodeHash h;
  h.iterations = iterations;
  const std::string_view salt = nextField(rest, more);
  // A separator must follow the salt, because the hash is still to come.
  if (!more || !readHex(salt, h.salt.data(), h.salt.size())) return std::nullopt;
  const std::string_view hash = nextField(rest, more);
  // Here a separator is an error: the hash is the last field, so even a lone '$' after it makes
  // the value invalid.
  if (more || !readHex(hash, h.hash.data(), h.hash.size())) return std::nullopt;
  return h;
}

std::string ServiceCodeHash::text() const {
  // Zero iterations stand for "no code". The empty text written for it does not parse back, since
  // it lacks the scheme word.
  if (empty()) return {};
  return std::string(kServiceCodeHashScheme) + "$" + std::to_string(iterations) + "$" +
         writeHex(salt.data(), salt.size()) + "$" + writeHex(hash.data(), hash.size());
}

std::optional<ServiceCodeHash> hashServiceCode(std::string_view code,
                                               const std::array<std::uint8_t, kServiceCodeSaltBytes>& salt,
                                               std::uint32_t iterations) {
  // Checked before the casts below: a count within the bounds fits an int, and the code is known
  // to be seven bytes long.
  if (!isServiceCode(code) || !iterationsInBounds(iterations)) return std::nullopt;
  ServiceCodeHash h;
  h.iterations = iterations;
  h.salt = salt;
  if (PKCS5_PBKDF2_HMAC(code.data(), static_cast<int>(code.size()), h.salt.data(), static_cast<int>(h.salt.size()),
                        static_cast<int>(iterations), EVP_sha256(), static_cast<int>(h.hash.size()),
                        h.hash.data()) != 1)
    return std::nullopt;
  return h;
}

std::optional<ServiceCodeHash> hashServiceCode(std::string_view code, std::uint32_t iterations) {
  std::array<std::uint8_t, kServiceCodeSaltBytes> salt{};
  // Without random bytes there is no hash at all; going on would use the zeros the array was
  // filled with as the salt.
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return std::nullopt;
  return hashServiceCode(code, salt, iterations);
}

bool serviceCodeMatches(const ServiceCodeHash& stored, std::string_view typed) {
  if (stored.empty()) return false;
  // The same code gives the same bytes only under the same salt and count, so both come from the
  // stored value. A count outside the bounds gives no candidate and thus no match.
  std::optional<ServiceCodeHash> candidate = hashServiceCode(typed, stored.salt, stored.iterations);
  if (!candidate) return false;
  const bool same = CRYPTO_memcmp(candidate->hash.data(), stored.hash.data(), stored.hash.size()) == 0;
  // The verdict is taken first, because this overwrites the bytes that were compared.
  OPENSSL_cleanse(candidate->hash.data(), candidate->hash.size());
  return same;
}

std::optional<std::size_t> firstMatchingServiceCode(const std::array<const ServiceCodeHash*, kServiceCodeCount>& codes,
                                                    std::string_view typed) {
  // Text that cannot be a code is turned away before any thread starts or any hash is computed.
  if (!isServiceCode(typed)) return std::nullopt;
  std::array<std::future<bool>, kServiceCodeCount> checks;
  std::array<bool, kServiceCodeCount> matched{};
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (codes[i] == nullptr || codes[i]->empty()) continue;
    try {
      // The task holds a pointer and a view, not copies. Both stay valid because this function
      // does not return before every started check has ended.
      checks[i] = std::async(std::launch::async, [code = codes[i], typed] { return serviceCodeMatches(*code, typed); });
    } catch (const std::system_error&) {
      // No thread to be had: check on this one.
      matched[i] = serviceCodeMatches(*codes[i], typed);
    }
  }
  // Only started checks have a valid future. Skipped entries keep false, and an entry checked on
  // this thread keeps the result already in `matched`.
  for (std::size_t i = 0; i < codes.size(); ++i)
    if (checks[i].valid()) matched[i] = checks[i].get();
  // Results are read by index, not by which thread ended first, so when two codes are equal the
  // lower index wins every time.
  for (std::size_t i = 0; i < codes.size(); ++i)
    if (matched[i]) return i;
  return std::nullopt;
}

}  // namespace qim
