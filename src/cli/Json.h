// A small JSON value and writer for the tool's --json output: one object per
// command on stdout. Objects keep their keys in insertion order so the output
// reads in the order the command produced it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qim::cli {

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

  bool isObject() const { return std::holds_alternative<std::shared_ptr<Object>>(value_); }
  bool isArray() const { return std::holds_alternative<std::shared_ptr<Array>>(value_); }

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

// A JSON string literal (quotes included) for the given bytes.
std::string jsonQuote(const std::string& text);

}  // namespace qim::cli
