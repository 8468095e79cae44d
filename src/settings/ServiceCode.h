// SPDX-License-Identifier: Apache-2.0
// The service codes of the main window: the rule for a code, the names of the
// five codes and how the settings file stores them.
//
// A code is never stored in the clear. The settings file holds, for each code,
// one self-describing value
//
//   pbkdf2-sha256$ITERATIONS$SALT$HASH
//
// ITERATIONS is the PBKDF2-HMAC-SHA256 iteration count in decimal (no sign,
// no leading zero, kMinServiceCodeIterations..kMaxServiceCodeIterations), SALT
// the 16 salt bytes and HASH the 32 derived bytes, both in hex (written in
// lower case, read in either case). The derived bytes are
// PBKDF2-HMAC-SHA256(password = the code's 7 ASCII bytes, salt, ITERATIONS,
// 32 bytes). Any other value is not a hash and unlocks nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qim {

// Length of every service code.
constexpr std::size_t kServiceCodeLength = 7;

// The five codes. Their settings keys are kServiceCodeKeyPrefix + name.
enum class ServiceCodeName { Full, UserOption, S3, Calibration, Configuration };
inline constexpr std::size_t kServiceCodeCount = 5;
inline constexpr std::array<const char*, kServiceCodeCount> kServiceCodeNames = {
    "full", "user_option", "s3", "calibration", "configuration"};
inline constexpr const char* kServiceCodeKeyPrefix = "service_code_";

// The code called `name` ("full", "user_option", ...); nothing for another word.
[[nodiscard]] std::optional<ServiceCodeName> serviceCodeNameFrom(std::string_view name);
// "service_code_" + the code's name.
std::string serviceCodeKey(ServiceCodeName name);

// True when `code` can be a service code: exactly kServiceCodeLength
// printable ASCII characters (0x21..0x7E; no blank). Case matters.
bool isServiceCode(std::string_view code);

// Scheme word at the start of a stored value.
inline constexpr const char* kServiceCodeHashScheme = "pbkdf2-sha256";
// Iterations a newly set code gets: one check takes about 0.075 s on a 2-core
// PC, and the window's check of a typed code against all five (in parallel,
// see firstMatchingServiceCode) 0.2 to 0.5 s, by the machine's load (see
// bench/service_code_bench.cpp): short enough not to hold the operator up.
constexpr std::uint32_t kServiceCodeIterations = 300000;
// Bounds of the count a settings file may give. Below the minimum the hash is
// too weak to be worth keeping; above the maximum a file could make every
// typed code stall the window for seconds.
constexpr std::uint32_t kMinServiceCodeIterations = 1000;
constexpr std::uint32_t kMaxServiceCodeIterations = 1000000;
constexpr std::size_t kServiceCodeSaltBytes = 16;
constexpr std::size_t kServiceCodeHashBytes = 32;

// One stored code. A default-constructed value is "no code": it matches nothing.
struct ServiceCodeHash {
  std::uint32_t iterations = 0;
  std::array<std::uint8_t, kServiceCodeSaltBytes> salt{};
  std::array<std::uint8_t, kServiceCodeHashBytes> hash{};

  bool empty() const { return iterations == 0; }

  // The stored value as described above; nothing when `text` is anything else
  // (another scheme, a count out of bounds, wrong lengths, not hex, a clear code).
  [[nodiscard]] static std::optional<ServiceCodeHash> parse(std::string_view text);
  // The stored value; empty text for an empty hash.
  std::string text() const;
};

// The hash of `code` with the given salt and count. Nothing when `code` is not
// a service code, the count is out of bounds or OpenSSL fails.
[[nodiscard]] std::optional<ServiceCodeHash> hashServiceCode(std::string_view code,
                                               const std::array<std::uint8_t, kServiceCodeSaltBytes>& salt,
                                               std::uint32_t iterations);
// The same with a fresh random salt from OpenSSL's generator.
[[nodiscard]] std::optional<ServiceCodeHash> hashServiceCode(std::string_view code,
                                               std::uint32_t iterations = kServiceCodeIterations);

// True when `typed` is a service code whose hash equals the stored one
// (compared in constant time). An empty stored code matches nothing.
[[nodiscard]] bool serviceCodeMatches(const ServiceCodeHash& stored, std::string_view typed);

// The first of `codes` (in their order) that `typed` matches; nothing when
// none does. The stored codes are checked at the same time, one thread each,
// so a wrong code costs five checks spread over the machine's cores rather
// than five one after another.
[[nodiscard]] std::optional<std::size_t> firstMatchingServiceCode(const std::array<const ServiceCodeHash*, kServiceCodeCount>& codes,
                                                    std::string_view typed);

}  // namespace qim
