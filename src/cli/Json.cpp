/*
 * Builds JSON values as a tree and writes them as compact text. A value holds a scalar directly
 * and an array or object through a pointer, which copying duplicates so that no two trees share a
 * node. set() and push() grow the tree, and dump() walks it recursively, appending to one string.
 * Keys and strings both go through jsonQuote(), which checks each UTF-8 sequence, so the output is
 * valid UTF-8 whatever bytes went in.
 */
#include "cli/Json.h"

#include <cstdio>

namespace qim::cli {

namespace {

// Length of the valid UTF-8 sequence starting at text[i], or 0 when the
// bytes there are not one (overlong forms, surrogates and values above
// U+10FFFF count as invalid).
std::size_t utf8SequenceLength(const std::string& text, std::size_t i) {
  // char may be signed; without the cast, bytes from 0x80 up could turn negative and spoil the
  // comparisons.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  std::size_t length = 0;
  uint32_t cp = 0;
  if (b0 < 0x80) return 1;
  // The high bits of the first byte give the length and its low bits start the code point. A
  // continuation byte such as 0x82 matches none of the patterns and is refused as a start.
  if ((b0 & 0xE0) == 0xC0) {
    length = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused before its missing bytes are read.
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // Indexed by length: the smallest code point that needs that many bytes. C0 AF decodes to 0x2F,
  // below the 0x80 required for two bytes, so it is refused as overlong.
  static constexpr uint32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMinimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string jsonQuote(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // continue inside the switch goes on with the outer loop, so each of these cases has to
    // advance i itself.
    switch (c) {
      case '"': out += "\\\""; ++i; continue;
      case '\\': out += "\\\\"; ++i; continue;
      case '\b': out += "\\b"; ++i; continue;
      case '\f': out += "\\f"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
      ++i;
      continue;
    }
    const std::size_t n = utf8SequenceLength(text, i);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    out.append(text, i, n);
    i += n;
  }
  out += '"';
  return out;
}

// Copying the variant alone would share the container, so a new one replaces it. Copying its
// elements runs this constructor again, which carries the copy down through every level.
JsonValue::JsonValue(const JsonValue& other) : value_(other.value_) {
  if (const auto* a = std::get_if<std::shared_ptr<Array>>(&other.value_))
    value_ = std::make_shared<Array>(**a);
  else if (const auto* o = std::get_if<std::shared_ptr<Object>>(&other.value_))
    value_ = std::make_shared<Object>(**o);
}

JsonValue& JsonValue::operator=(const JsonValue& other) {
  if (this != &other) {
    // The copy is complete before the old value is released, so a value may be assigned from one
    // of its own members.
    JsonValue copy(other);
    *this = std::move(copy);
  }
  return *this;
}

// A value that is not an object becomes an empty one first and loses what it held. The returned
// reference points into the member list and may dangle once another key is added.
JsonValue& JsonValue::set(const std::string& key, JsonValue value) {
  if (!isObject()) value_ = std::make_shared<Object>();
  auto& members = *std::get<std::shared_ptr<Object>>(value_);
  for (auto& [k, v] : members) {
    if (k == key) {
      // Replacing keeps the key at its first position in the output.
      v = std::move(value);
      return v;
    }
  }
  members.emplace_back(key, std::move(value));
  return members.back().second;
}

// Turns a value that is not an array into an empty one, as set() does for objects. The returned
// reference holds only until the next push().
JsonValue& JsonValue::push(JsonValue value) {
  if (!isArray()) value_ = std::make_shared<Array>();
  auto& items = *std::get<std::shared_ptr<Array>>(value_);
  items.push_back(std::move(value));
  return items.back();
}

// Null means either that the key is absent or that this is not an object. The pointer is good only
// until the object changes.
const JsonValue* JsonValue::find(const std::string& key) const {
  if (!isObject()) return nullptr;
  for (const auto& [k, v] : *std::get<std::shared_ptr<Object>>(value_))
    if (k == key) return &v;
  return nullptr;
}

std::string JsonValue::dump() const {
  std::string out;
  dumpTo(out);
  return out;
}

void JsonValue::dumpTo(std::string& out) const {
  if (std::holds_alternative<std::nullptr_t>(value_)) {
    out += "null";
  } else if (const bool* b = std::get_if<bool>(&value_)) {
    out += *b ? "true" : "false";
  } else if (const int64_t* i = std::get_if<int64_t>(&value_)) {
    out += std::to_string(*i);
  } else if (const std::string* s = std::get_if<std::string>(&value_)) {
    out += jsonQuote(*s);
  } else if (const auto* a = std::get_if<std::shared_ptr<Array>>(&value_)) {
    out += '[';
    bool first = true;
    for (const JsonValue& item : **a) {
      // The comma goes before every element but the first, so an empty array comes out as [] with
      // no trailing comma.
      if (!first) out += ',';
      first = false;
      item.dumpTo(out);
    }
    out += ']';
  } else if (const auto* o = std::get_if<std::shared_ptr<Object>>(&value_)) {
    out += '{';
    bool first = true;
    for (const auto& [key, item] : **o) {
      if (!first) out += ',';
      first = false;
      out += jsonQuote(key);
      out += ':';
      item.dumpTo(out);
    }
    out += '}';
  }
}

}  // namespace qim::cli
