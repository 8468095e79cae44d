// SPDX-License-Identifier: Apache-2.0
// A small JSON value with a writer and a strict reader: the tool's --json
// output (one object per command on stdout) and the production log's and
// serial journal's lines. Objects keep their keys in insertion order so the
// output reads in the order it was produced. Numbers are integers only: no
// value this program writes or reads has a fraction.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qim {

class JsonValue {
 public:
  using Array = std::vector<JsonValue>;
  using Object = std::vector<std::pair<std::string, JsonValue>>;

  JsonValue() : value_(nullptr) {}
  JsonValue(std::nullptr_t) : value_(nullptr) {}
  JsonValue(bool b) : value_(b) {}
  JsonValue(int v) : value_(static_cast<int64_t>(v)) {}
  JsonValue(unsigned v) : value_(static_cast<int64_t>(v)) {}
  JsonValue(long v) : value_(static_cast<int64_t>(v)) {}
  JsonValue(unsigned long v) : value_(static_cast<int64_t>(v)) {}
  JsonValue(long long v) : value_(static_cast<int64_t>(v)) {}
  JsonValue(unsigned long long v) : value_(static_cast<int64_t>(v)) {}
  JsonValue(const char* s) : value_(std::string(s)) {}
  JsonValue(std::string s) : value_(std::move(s)) {}
  JsonValue(Array a) : value_(std::make_shared<Array>(std::move(a))) {}
  JsonValue(Object o) : value_(std::make_shared<Object>(std::move(o))) {}

  // Copies are deep: changing a copy never changes the original.
  JsonValue(const JsonValue& other);
  JsonValue& operator=(const JsonValue& other);
  JsonValue(JsonValue&&) noexcept = default;
  JsonValue& operator=(JsonValue&&) noexcept = default;

  static JsonValue array() { return JsonValue(Array{}); }
  static JsonValue object() { return JsonValue(Object{}); }

  bool isNull() const { return std::holds_alternative<std::nullptr_t>(value_); }
  bool isObject() const { return std::holds_alternative<std::shared_ptr<Object>>(value_); }
  bool isArray() const { return std::holds_alternative<std::shared_ptr<Array>>(value_); }

  // The value when it has that type; nothing (nullptr) otherwise.
  [[nodiscard]] std::optional<bool> asBool() const;
  [[nodiscard]] std::optional<int64_t> asInt() const;
  const std::string* asString() const;
  const Array* items() const;
  const Object* members() const;

  // Object: sets key (replacing an earlier value of the same key).
  JsonValue& set(const std::string& key, JsonValue value);
  // Array: appends.
  JsonValue& push(JsonValue value);
  // Object member, or nullptr.
  const JsonValue* find(const std::string& key) const;

  // Compact text: no blanks, strings escaped (RFC 8259), non-ASCII UTF-8
  // passed through, invalid UTF-8 bytes written as \ufffd.
  std::string dump() const;

 private:
  void dumpTo(std::string& out) const;
  std::variant<std::nullptr_t, bool, int64_t, std::string, std::shared_ptr<Array>, std::shared_ptr<Object>> value_;
};

// Offset of the first byte of text that does not begin a valid UTF-8
// sequence (overlong forms, surrogates and values above U+10FFFF count as
// invalid); std::string::npos when every byte is valid UTF-8.
std::size_t invalidUtf8Offset(const std::string& text);

// A JSON string literal (quotes included) for the given bytes.
std::string jsonQuote(const std::string& text);

// Reads one JSON text (RFC 8259), blanks around it allowed. Nothing when the
// text is not exactly one valid value, or holds what this reader refuses: a
// number with a fraction or exponent or outside 64 bits, a string with
// invalid UTF-8 or a lone surrogate escape, nesting deeper than 64. A key
// given twice keeps its last value.
[[nodiscard]] std::optional<JsonValue> parseJson(std::string_view text);

}  // namespace qim
