// SPDX-License-Identifier: Apache-2.0
#include "text/Json.h"

#include <cstdio>
#include <limits>

#include "text/HexText.h"

namespace qim {

namespace {

// Length of the valid UTF-8 sequence starting at text[i], or 0 when the
// bytes there are not one (overlong forms, surrogates and values above
// U+10FFFF count as invalid).
std::size_t utf8SequenceLength(const std::string& text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  std::size_t length = 0;
  uint32_t cp = 0;
  if (b0 < 0x80) return 1;
  // The high bits of the first byte give the length and its low bits start the code point. A
  // continuation byte (10xxxxxx) matches none of the patterns and cannot start a sequence.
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
  // A sequence cut off by the end of the text is invalid; this also keeps the loop below inside
  // the text.
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // Each further byte adds six bits: C3 A9 starts with 3 and gives 3 x 64 + 0x29 = 0xE9.
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // Indexed by length: the lowest code point that needs so many bytes. C0 80 decodes to 0, below
  // 0x80, and is refused as overlong.
  static constexpr uint32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMinimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

// Steps from sequence to sequence, so the result is where a bad sequence starts, not the byte
// inside it that broke it. npos means the whole text is valid, as empty text is.
std::size_t invalidUtf8Offset(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = utf8SequenceLength(text, i);
    if (n == 0) return i;
    i += n;
  }
  return std::string::npos;
}

// The result is valid JSON whatever bytes come in, but not always reversible: bytes that are not
// UTF-8 are replaced.
std::string jsonQuote(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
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
      out += "\\u" + hexDigits(c, 4, HexCase::Lower);
      ++i;
      continue;
    }
    const std::size_t n = utf8SequenceLength(text, i);
    if (n == 0) {
      out += "\\ufffd";
      // Moves on by one byte only, so that valid text right after a bad byte is kept.
      ++i;
      continue;
    }
    out.append(text, i, n);
    i += n;
  }
  out += '"';
  return out;
}

// Copying value_ alone would share the array or object through its pointer, and a set() on the
// copy would change the original. So the container is copied too, and its elements come through
// this constructor again, down to the leaves.
JsonValue::JsonValue(const JsonValue& other) : value_(other.value_) {
  if (const auto* a = std::get_if<std::shared_ptr<Array>>(&other.value_))
    value_ = std::make_shared<Array>(**a);
  else if (const auto* o = std::get_if<std::shared_ptr<Object>>(&other.value_))
    value_ = std::make_shared<Object>(**o);
}

JsonValue& JsonValue::operator=(const JsonValue& other) {
  if (this != &other) {
    // Copied in full before the old value is given up, because other may be a part of this value,
    // as when an object is replaced by one of its own members.
    JsonValue copy(other);
    *this = std::move(copy);
  }
  return *this;
}

JsonValue& JsonValue::set(const std::string& key, JsonValue value) {
  // A value of another type is turned into an empty object, and what it held is dropped.
  if (!isObject()) value_ = std::make_shared<Object>();
  auto& members = *std::get<std::shared_ptr<Object>>(value_);
  for (auto& [k, v] : members) {
    if (k == key) {
      // An existing key keeps its place and gets the new value, so keys stay unique. The search is
      // linear, which suits small objects.
      v = std::move(value);
      return v;
    }
  }
  members.emplace_back(key, std::move(value));
  return members.back().second;
}

JsonValue& JsonValue::push(JsonValue value) {
  // As in set(): anything that is not an array yet is replaced by an empty one.
  if (!isArray()) value_ = std::make_shared<Array>();
  auto& items = *std::get<std::shared_ptr<Array>>(value_);
  items.push_back(std::move(value));
  return items.back();
}

// nullptr stands both for a missing key and for a value that is no object; a member holding null
// gives a pointer. The result points into this value and must not outlive it.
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

// Appends to one string through the whole recursion. No blanks are written and line breaks in
// strings are escaped, so the result is a single line, with members in their stored order.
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

// Like the other readers below, it does not convert: the number 1 is no bool and the text "1" is
// no number.
std::optional<bool> JsonValue::asBool() const {
  if (const bool* b = std::get_if<bool>(&value_)) return *b;
  return std::nullopt;
}

std::optional<int64_t> JsonValue::asInt() const {
  if (const int64_t* i = std::get_if<int64_t>(&value_)) return *i;
  return std::nullopt;
}

const std::string* JsonValue::asString() const { return std::get_if<std::string>(&value_); }

// The array still belongs to this value; nullptr means another type, while an empty array gives a
// valid pointer.
const JsonValue::Array* JsonValue::items() const {
  const auto* a = std::get_if<std::shared_ptr<Array>>(&value_);
  return a ? a->get() : nullptr;
}

const JsonValue::Object* JsonValue::members() const {
  const auto* o = std::get_if<std::shared_ptr<Object>>(&value_);
  return o ? o->get() : nullptr;
}

namespace {

// Bounds the recursion, so deeply nested input is refused before it can use up the stack. The
// outermost value has depth 0, so 65 arrays can stand inside one another and a 66th is refused.
constexpr int kMaxDepth = 64;

// A recursive descent reader over one text. i_ is the next unread byte, shared by the methods, and
// a nullopt from one of them ends the whole reading. t_ is only a view, so the text must outlive
// the reader.
class Reader {
 public:
  explicit Reader(std::string_view text) : t_(text) {}

  std::optional<JsonValue> document() {
    auto v = value(0);
    skipBlanks();
    // Something left after the value, as in "1 2", makes the whole text invalid.
    if (!v || i_ != t_.size()) return std::nullopt;
    return v;
  }

 private:
  void skipBlanks() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
  }

  bool literal(std::string_view word) {
    // i_ moves only on a match, so value() can try one word after another from the same place.
    if (t_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  std::optional<JsonValue> value(int depth) {
    if (depth > kMaxDepth) return std::nullopt;
    skipBlanks();
    if (i_ >= t_.size()) return std::nullopt;
    // The first character decides the type. The methods called from here expect i_ to stand on
    // that character.
    const char c = t_[i_];
    if (c == '{') return object(depth);
    if (c == '[') return array(depth);
    if (c == '"') {
      auto s = string();
      if (!s) return std::nullopt;
      return JsonValue(std::move(*s));
    }
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    if (literal("true")) return JsonValue(true);
    if (literal("false")) return JsonValue(false);
    if (literal("null")) return JsonValue(nullptr);
    return std::nullopt;
  }

  std::optional<JsonValue> object(int depth) {
    ++i_;  // '{'
    JsonValue out = JsonValue::object();
    skipBlanks();
    // The empty object is handled before the loop, since the loop insists on a key. That is also
    // why a comma before the closing brace is refused.
    if (i_ < t_.size() && t_[i_] == '}') {
      ++i_;
      return out;
    }
    for (;;) {
      skipBlanks();
      if (i_ >= t_.size() || t_[i_] != '"') return std::nullopt;
      auto key = string();
      if (!key) return std::nullopt;
      skipBlanks();
      if (i_ >= t_.size() || t_[i_] != ':') return std::nullopt;
      ++i_;
      auto item = value(depth + 1);
      if (!item) return std::nullopt;
      // set() replaces, so of a repeated key the last value counts.
      out.set(*key, std::move(*item));
      skipBlanks();
      if (i_ >= t_.size()) return std::nullopt;
      if (t_[i_] == ',') {
        ++i_;
        continue;
      }
      if (t_[i_] == '}') {
        ++i_;
        return out;
      }
      return std::nullopt;
    }
  }

  std::optional<JsonValue> array(int depth) {
    ++i_;  // '['
    JsonValue out = JsonValue::array();
    skipBlanks();
    if (i_ < t_.size() && t_[i_] == ']') {
      ++i_;
      return out;
    }
    for (;;) {
      // After a comma a value must follow: in "[1,]" value() meets the bracket and fails.
      auto item = value(depth + 1);
      if (!item) return std::nullopt;
      out.push(std::move(*item));
      skipBlanks();
      if (i_ >= t_.size()) return std::nullopt;
      if (t_[i_] == ',') {
        ++i_;
        continue;
      }
      if (t_[i_] == ']') {
        ++i_;
        return out;
      }
      return std::nullopt;
    }
  }

  // Reads whole numbers in the int64_t range. Fractions, exponents and numbers out of range fail
  // the document instead of being rounded.
  std::optional<JsonValue> number() {
    const bool negative = t_[i_] == '-';
    if (negative) ++i_;
    if (i_ >= t_.size() || t_[i_] < '0' || t_[i_] > '9') return std::nullopt;
    // A leading zero stands alone.
    if (t_[i_] == '0' && i_ + 1 < t_.size() && t_[i_ + 1] >= '0' && t_[i_ + 1] <= '9') return std::nullopt;
    // Accumulate as a negative number so that the lowest value fits.
    int64_t v = 0;
    while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') {
      const int d = t_[i_] - '0';
      // Checks before the step that v * 10 - d still fits. The division rounds toward zero: with v
      // at -922337203685477580 a digit 8 passes and gives exactly the lowest value, while a 9 is
      // refused.
      if (v < (std::numeric_limits<int64_t>::min() + d) / 10) return std::nullopt;
      v = v * 10 - d;
      ++i_;
    }
    if (i_ < t_.size() && (t_[i_] == '.' || t_[i_] == 'e' || t_[i_] == 'E')) return std::nullopt;
    if (!negative) {
      // 9223372036854775808 without a minus sign has no positive int64_t, and negating the lowest
      // value would overflow.
      if (v == std::numeric_limits<int64_t>::min()) return std::nullopt;
      v = -v;
    }
    return JsonValue(static_cast<long long>(v));
  }

  // Reads four digits at i_ and moves past them only when all are valid; -1 means too short or not
  // hex.
  int hex4() {
    if (i_ + 4 > t_.size()) return -1;
    int v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = t_[i_ + k];
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    i_ += 4;
    return v;
  }

  // Splits the code point into groups of six bits, lowest last: 0x20AC becomes E2 82 AC. string()
  // has already refused or joined surrogates, so none arrive here.
  static void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  std::optional<std::string> string() {
    ++i_;  // '"'
    std::string out;
    while (i_ < t_.size()) {
      const unsigned char c = static_cast<unsigned char>(t_[i_]);
      if (c == '"') {
        ++i_;
        return out;
      }
      // Control characters must be escaped in JSON, so a raw line break inside a string is an
      // error.
      if (c < 0x20) return std::nullopt;
      if (c == '\\') {
        if (++i_ >= t_.size()) return std::nullopt;
        const char e = t_[i_++];
        switch (e) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': {
            int cp = hex4();
            if (cp < 0) return std::nullopt;
            // A low surrogate is valid only as the second half of a pair, which the next branch
            // reads itself.
            if (cp >= 0xDC00 && cp <= 0xDFFF) return std::nullopt;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (!literal("\\u")) return std::nullopt;
              const int low = hex4();
              if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
              // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            appendUtf8(out, static_cast<uint32_t>(cp));
            break;
          }
          default: return std::nullopt;
        }
        continue;
      }
      // Four bytes are the longest sequence, so a copy of that many is enough for the check; near
      // the end it is shorter and a cut sequence fails.
      const std::string rest(t_.substr(i_, 4));
      const std::size_t n = utf8SequenceLength(rest, 0);
      if (n == 0) return std::nullopt;
      out.append(t_.substr(i_, n));
      i_ += n;
    }
    // The text ended before the closing quote.
    return std::nullopt;
  }

  std::string_view t_;
  std::size_t i_ = 0;
};

}  // namespace

// The result holds copies of its strings, so text need not live on after the call.
std::optional<JsonValue> parseJson(std::string_view text) { return Reader(text).document(); }

}  // namespace qim
