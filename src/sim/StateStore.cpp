// SPDX-License-Identifier: Apache-2.0
#include "sim/StateStore.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>
#include <vector>

#include "files/AtomicSave.h"
#include "files/HexRecord.h"
#include "text/HexText.h"

namespace qim::sim {

namespace {

// Turns the held state into text and back: a fixed header line, then key=value lines with byte
// fields in hex and totals in decimal. Saving builds the whole text before handing it to the
// atomic writer. Loading collects the lines in a map, checks the fields into local variables and
// replaces the caller's state only at the very end, so a refused file leaves that state as it was.
// The key names are spelled out in both directions and must stay the same in writer and loader.
constexpr const char* kStateHeader = "qim-virtual-programmer-state 1";
// Longest user-code record a state file may carry.
constexpr std::size_t kMaxUserCodeBytes = 59;


// Strict reading: an even number of hex digits and nothing else.
bool bytesFromHex(const std::string& text, std::vector<uint8_t>& out) {
  auto bytes = parseHexBytes(text);
  if (!bytes) return false;
  out = std::move(*bytes);
  return true;
}

bool parseUnsigned(const std::string& text, uint64_t max, uint64_t& out) {
  // Ten digits are enough for 4294967295, the largest total, and keep the 64-bit sum from
  // overflowing. Leading zeros count towards the ten. On failure out is left unchanged.
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint64_t(c - '0');
  }
  if (v > max) return false;
  out = v;
  return true;
}

// "P:HEX,P:HEX,...": P is 1 for a program step that passed, 0 for one that
// failed, HEX the user-code record it held. Empty: no entry.
bool historyFromText(const std::string& text, std::vector<ProgramEntry>& out, std::string& problem) {
  out.clear();
  if (text.empty()) return true;
  std::size_t pos = 0;
  for (;;) {
    // Checked before the next entry is parsed, so exactly kMaxProgramHistory entries pass and one
    // more is refused.
    if (out.size() >= kMaxProgramHistory) {
      problem = "has more than " + std::to_string(kMaxProgramHistory) + " entries";
      return false;
    }
    // The last entry has no comma after it; min turns npos into the text size. In "1:0A0B,0:" the
    // first comma is at 6, giving "1:0A0B", and the second search ends at 9, giving "0:", a failed
    // step without a user code.
    const std::size_t comma = std::min(text.find(',', pos), text.size());
    const std::string item = text.substr(pos, comma - pos);
    ProgramEntry entry;
    // The size test must come first, since the indexing and substr(2) need two characters. It also
    // refuses the empty item that a trailing comma leaves.
    if (item.size() < 2 || (item[0] != '0' && item[0] != '1') || item[1] != ':' ||
        !bytesFromHex(item.substr(2), entry.userCode) || entry.userCode.size() > kMaxUserCodeBytes) {
      problem = "entry " + std::to_string(out.size() + 1) + " is not 0 or 1, ':' and at most " +
                std::to_string(kMaxUserCodeBytes) + " bytes of hex";
      return false;
    }
    entry.passed = item[0] == '1';
    out.push_back(std::move(entry));
    if (comma == text.size()) return true;
    pos = comma + 1;
  }
}

}  // namespace

std::string stateFileText(const HeldState& d) {
  std::ostringstream s;
  const uint8_t fw[2] = {uint8_t(d.fwMajor), uint8_t(d.fwMinor)};
  s << kStateHeader << '\n';
  s << "firmware=" << hexLine(fw, 2) << '\n';
  s << "success-total=" << d.success << '\n';
  s << "failure-total=" << d.failure << '\n';
  s << "default-step-bits=" << hex2(d.defaultStepBits) << '\n';
  s << "key-byte=" << hex2(d.keyByte) << '\n';
  s << "cache-key=" << hex2(d.cacheKey) << '\n';
  s << "model=" << hexLine(d.model) << '\n';
  s << "password=" << hexLine(d.password) << '\n';
  s << "user-code=" << hexLine(d.userCode) << '\n';
  s << "config-block=" << (d.config ? hexLine(*d.config) : std::string()) << '\n';
  // An empty value is how the loader learns that no image is held. An image ending at address 0
  // still writes its digits, so the two cases stay distinct.
  s << "image-end=" << (d.hasImage ? hex4(d.end) : std::string()) << '\n';
  if (d.hasImage) s << "image=" << hexLine(d.image) << '\n';
  s << "target=" << hexLine(d.target) << '\n';
  s << "eeprom=" << hexLine(d.eeprom) << '\n';
  s << "history=";
  // The comma goes before each entry except the first, because the loader refuses a trailing one.
  for (std::size_t i = 0; i < d.history.size(); ++i)
    s << (i ? "," : "") << (d.history[i].passed ? '1' : '0') << ':' << hexLine(d.history[i].userCode);
  s << '\n';
  return s.str();
}

constexpr unsigned kStateFileMode = 0600;

bool saveStateFile(const std::string& path, const HeldState& state, std::string& error) {
  const std::string text = stateFileText(state);
  // It holds the programmer password: a new file is owner-only.
  return saveTextAtomically(path, text, kStateFileMode, error);
}

bool loadStateFile(const std::string& path, HeldState& state, std::string& error) {
  // A state file of the longest history is about 12 MiB.
  std::string content;
  if (!readBoundedFile(path, kMaxInputFileBytes, "a virtual programmer state file", content, error)) return false;
  std::istringstream in(std::move(content));
  std::string line;
  // The whole line must match, including the number at its end.
  if (!std::getline(in, line) || line != kStateHeader) {
    error = path + " is not a virtual programmer state file";
    return false;
  }
  std::map<std::string, std::string> values;
  int lineNo = 1;
  while (std::getline(in, line)) {
    ++lineNo;
    if (line.empty()) continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) {
      error = path + ":" + std::to_string(lineNo) + ": line without '='";
      return false;
    }
    // The split is at the first '='. A repeated key keeps its last value, and a key that nothing
    // below asks for is ignored.
    values[line.substr(0, eq)] = line.substr(eq + 1);
  }

  // Looks up a key and decodes it, with both size limits inclusive. The message gives one number
  // when the limits are equal, as in "2", and otherwise a range, as in "0..59". On a size error
  // out has already been overwritten, so callers pass locals.
  auto bytes = [&](const char* key, std::vector<uint8_t>& out, std::size_t minSize, std::size_t maxSize) {
    const auto it = values.find(key);
    if (it == values.end()) {
      error = path + ": " + key + " missing";
      return false;
    }
    if (!bytesFromHex(it->second, out) || out.size() < minSize || out.size() > maxSize) {
      error = path + ": " + key + " is not " + std::to_string(minSize) +
              (minSize == maxSize ? "" : ".." + std::to_string(maxSize)) + " bytes of hex";
      return false;
    }
    return true;
  };
  auto number = [&](const char* key, uint64_t max, uint64_t& out) {
    const auto it = values.find(key);
    if (it == values.end() || !parseUnsigned(it->second, max, out)) {
      error = path + ": " + key + " missing or not a number";
      return false;
    }
    return true;
  };

  std::vector<uint8_t> fw, stepBits, key, cache, model, pw, userCode, config, imageEnd, image, target, eeprom;
  uint64_t success = 0, failure = 0;
  // Evaluation stops at the first field that fails, so error describes that one and later checks
  // can't replace it.
  if (!bytes("firmware", fw, 2, 2) || !number("success-total", 0xFFFFFFFF, success) ||
      !number("failure-total", 0xFFFFFFFF, failure) || !bytes("default-step-bits", stepBits, 1, 1) ||
      !bytes("key-byte", key, 1, 1) || !bytes("cache-key", cache, 1, 1) ||
      !bytes("model", model, kModelSize, kModelSize) || !bytes("password", pw, 0, kMaxPasswordLength) ||
      !bytes("user-code", userCode, 0, kMaxUserCodeBytes) || !bytes("config-block", config, 0, kConfigBlockSize) ||
      !bytes("image-end", imageEnd, 0, 2) || !bytes("target", target, kMemorySize, kMemorySize) ||
      !bytes("eeprom", eeprom, kEepromMaxSize, kEepromMaxSize))
    return false;
  // The call above only checks a range, so 1 to 20 bytes get this far and are refused here.
  if (!config.empty() && config.size() != kConfigBlockSize) {
    error = path + ": config-block must be empty or 21 bytes";
    return false;
  }
  // Likewise, a single byte lies within 0..2 but is not a full address.
  if (imageEnd.size() == 1) {
    error = path + ": image-end must be empty or 4 hex digits";
    return false;
  }
  // Files from before the history have none.
  std::vector<ProgramEntry> history;
  if (const auto it = values.find("history"); it != values.end()) {
    std::string problem;
    if (!historyFromText(it->second, history, problem)) {
      error = path + ": history " + problem;
      return false;
    }
  }
  const bool withImage = imageEnd.size() == 2;
  // The image line is required only when image-end has a value; without one, an image line is not
  // looked at.
  if (withImage && !bytes("image", image, kMemorySize, kMemorySize)) return false;

  HeldState loaded;
  loaded.fwMajor = char(fw[0]);
  loaded.fwMinor = char(fw[1]);
  loaded.success = uint32_t(success);
  loaded.failure = uint32_t(failure);
  // Only the blank check, erase and verify bits are kept, so FF in the file loads as 07.
  loaded.defaultStepBits = uint8_t(stepBits[0] & 0x07);
  loaded.keyByte = key[0];
  loaded.cacheKey = cache[0];
  std::copy(model.begin(), model.end(), loaded.model.begin());
  loaded.password.assign(pw.begin(), pw.end());
  loaded.userCode = userCode;
  if (!config.empty()) {
    std::array<uint8_t, kConfigBlockSize> block{};
    std::copy(config.begin(), config.end(), block.begin());
    loaded.config = block;
  }
  loaded.hasImage = withImage;
  // Without an image, loaded keeps the defaults of HeldState: a buffer filled with 0xFF and end 0.
  if (withImage) {
    loaded.image = image;
    // The high byte comes first: "12AB" gives 0x12AB.
    loaded.end = uint16_t(imageEnd[0] << 8 | imageEnd[1]);
  }
  loaded.target = target;
  loaded.eeprom = eeprom;
  loaded.history = std::move(history);
  // The caller's state changes only here, after every check has passed.
  state = std::move(loaded);
  return true;
}

}  // namespace qim::sim
