// SPDX-License-Identifier: Apache-2.0
#include "production/ChipRecord.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "text/HexText.h"

namespace qim {

namespace {

struct FailureName {
  ChipFailure failure;
  const char* id;
};
constexpr FailureName kFailureNames[] = {
    {ChipFailure::BlankCheck, "blank_check"}, {ChipFailure::Erase, "erase"},
    {ChipFailure::Program, "program"},        {ChipFailure::Verify, "verify"},
    {ChipFailure::NoChip, "no_chip"},         {ChipFailure::WrongModel, "wrong_model"},
    {ChipFailure::LinkLost, "link_lost"},     {ChipFailure::NoAnswer, "no_answer"},
    {ChipFailure::Other, "other"},
};

constexpr const char* kStepIds[] = {"blank", "erase", "program", "verify"};
constexpr int kRows = 4;

const char* kindId(HeldFileInfo::Kind kind) {
  switch (kind) {
    case HeldFileInfo::Kind::Plain: return "plain";
    case HeldFileInfo::Kind::Production: return "production";
    case HeldFileInfo::Kind::Unknown: break;
  }
  return nullptr;
}

JsonValue textOrNull(const std::string& text) { return text.empty() ? JsonValue() : JsonValue(text); }

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Text members: absent or null reads as empty; any other type fails.
bool readText(const JsonValue& object, const char* key, std::string& out) {
  const JsonValue* v = object.find(key);
  if (!v || v->isNull()) return true;
  if (const std::string* s = v->asString()) {
    out = *s;
    return true;
  }
  return false;
}

template <typename T>
bool readCount(const JsonValue& object, const char* key, std::optional<T>& out, int64_t max) {
  const JsonValue* v = object.find(key);
  if (!v || v->isNull()) return true;
  const auto i = v->asInt();
  if (!i || *i < 0 || *i > max) return false;
  out = static_cast<T>(*i);
  return true;
}

}  // namespace

const char* chipFailureId(ChipFailure failure) {
  for (const auto& f : kFailureNames)
    if (f.failure == failure) return f.id;
  return "";
}

std::optional<ChipFailure> chipFailureFromId(std::string_view id) {
  for (const auto& f : kFailureNames)
    if (id == f.id) return f.failure;
  return std::nullopt;
}

const std::vector<ChipFailure>& chipFailureKinds() {
  static const std::vector<ChipFailure> kinds = [] {
    std::vector<ChipFailure> k;
    for (const auto& f : kFailureNames) k.push_back(f.failure);
    return k;
  }();
  return kinds;
}

ChipFailure stepFailure(int row) {
  switch (row) {
    case 0: return ChipFailure::BlankCheck;
    case 1: return ChipFailure::Erase;
    case 2: return ChipFailure::Program;
    case 3: return ChipFailure::Verify;
    default: return ChipFailure::None;
  }
}

const char* chipStepId(int row) { return row >= 0 && row < kRows ? kStepIds[row] : ""; }

std::optional<int> chipStepFromId(std::string_view id) {
  for (int row = 0; row < kRows; ++row)
    if (id == kStepIds[row]) return row;
  return std::nullopt;
}

std::string utcTimeText(int64_t unixMs) {
  int64_t seconds = unixMs / 1000;
  int64_t ms = unixMs % 1000;
  if (ms < 0) {
    ms += 1000;
    --seconds;
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}

std::optional<int64_t> parseUtcTime(std::string_view text) {
  // YYYY-MM-DD, then optionally THH:MM[:SS[.mmm]] and an optional Z.
  auto digits = [&](std::size_t pos, std::size_t count, int& out) {
    if (pos + count > text.size()) return false;
    out = 0;
    for (std::size_t k = 0; k < count; ++k) {
      const char c = text[pos + k];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    return true;
  };
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  if (!digits(0, 4, y) || text.size() < 10 || text[4] != '-' || !digits(5, 2, mo) || text[7] != '-' ||
      !digits(8, 2, d))
    return std::nullopt;
  std::size_t pos = 10;
  if (pos < text.size() && (text[pos] == 'T' || text[pos] == ' ')) {
    if (!digits(pos + 1, 2, h) || pos + 3 >= text.size() || text[pos + 3] != ':' || !digits(pos + 4, 2, mi))
      return std::nullopt;
    pos += 6;
    if (pos < text.size() && text[pos] == ':') {
      if (!digits(pos + 1, 2, s)) return std::nullopt;
      pos += 3;
      if (pos < text.size() && text[pos] == '.') {
        if (!digits(pos + 1, 3, ms)) return std::nullopt;
        pos += 4;
      }
    }
  }
  if (pos < text.size() && text[pos] == 'Z') ++pos;
  if (pos != text.size()) return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] + (mo == 2 && isLeap(y)) || h > 23 || mi > 59 || s > 59)
    return std::nullopt;
  const int64_t days = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  return ((days * 24 + h) * 60 + mi) * 60000 + int64_t(s) * 1000 + ms;
}

int64_t utcNowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

JsonValue chipRecordJson(const ChipRecord& r) {
  JsonValue o = JsonValue::object();
  o.set("format", kChipRecordFormat);
  o.set("time", utcTimeText(r.timeMs));
  o.set("host", r.host);
  o.set("front", r.front);
  o.set("programmer", r.programmer);
  o.set("firmware", textOrNull(r.firmware));
  o.set("model", r.model);
  JsonValue file = JsonValue::object();
  file.set("name", textOrNull(r.file.name));
  const char* kind = kindId(r.file.kind);
  file.set("kind", kind ? JsonValue(kind) : JsonValue());
  file.set("md5", textOrNull(r.file.md5));
  file.set("key", r.file.key ? JsonValue(*r.file.key) : JsonValue());
  o.set("file", file);
  if (r.source) {
    JsonValue source = JsonValue::object();
    source.set("image", r.source->name);
    source.set("md5", r.source->md5);
    JsonValue settings = JsonValue::object();
    for (const auto& [name, value] : r.source->settings) settings.set(name, value);
    source.set("settings", settings);
    o.set("source", source);
  } else {
    o.set("source", JsonValue());
  }
  o.set("action", r.action == ChipAction::Sequence ? "sequence" : "step");
  JsonValue asked = JsonValue::array();
  for (const int row : r.stepsAsked) asked.push(chipStepId(row));
  o.set("steps_asked", asked);
  JsonValue steps = JsonValue::array();
  for (const auto& step : r.steps) {
    JsonValue item = JsonValue::object();
    item.set("step", chipStepId(step.row));
    item.set("result", step.passed ? "pass" : "fail");
    steps.push(item);
  }
  o.set("steps", steps);
  o.set("result", r.passed ? "pass" : "fail");
  o.set("failure", r.failure == ChipFailure::None ? JsonValue() : JsonValue(chipFailureId(r.failure)));
  o.set("success_total", r.successTotal ? JsonValue(*r.successTotal) : JsonValue());
  o.set("failure_total", r.failureTotal ? JsonValue(*r.failureTotal) : JsonValue());
  o.set("checksum", r.checksum ? JsonValue(hex4(*r.checksum)) : JsonValue());
  o.set("user_code", textOrNull(r.userCode));
  o.set("serial", r.serial ? JsonValue(static_cast<unsigned long long>(*r.serial)) : JsonValue());
  o.set("duration_ms", r.durationMs);
  return o;
}

std::optional<ChipRecord> chipRecordFromJson(const JsonValue& o) {
  if (!o.isObject()) return std::nullopt;
  ChipRecord r;
  const JsonValue* time = o.find("time");
  const std::string* timeText = time ? time->asString() : nullptr;
  const auto when = timeText ? parseUtcTime(*timeText) : std::nullopt;
  if (!when) return std::nullopt;
  r.timeMs = *when;

  const JsonValue* result = o.find("result");
  const std::string* resultText = result ? result->asString() : nullptr;
  if (!resultText || (*resultText != "pass" && *resultText != "fail")) return std::nullopt;
  r.passed = *resultText == "pass";

  const JsonValue* action = o.find("action");
  const std::string* actionText = action ? action->asString() : nullptr;
  if (!actionText || (*actionText != "sequence" && *actionText != "step")) return std::nullopt;
  r.action = *actionText == "sequence" ? ChipAction::Sequence : ChipAction::Step;

  std::string failure;
  if (!readText(o, "failure", failure)) return std::nullopt;
  if (!failure.empty()) {
    const auto kind = chipFailureFromId(failure);
    if (!kind) return std::nullopt;
    r.failure = *kind;
  }
  // A pass has no failure kind, a failure has one.
  if (r.passed != (r.failure == ChipFailure::None)) return std::nullopt;

  if (!readText(o, "host", r.host) || !readText(o, "front", r.front) || !readText(o, "programmer", r.programmer) ||
      !readText(o, "firmware", r.firmware) || !readText(o, "model", r.model) || !readText(o, "user_code", r.userCode))
    return std::nullopt;

  if (const JsonValue* file = o.find("file"); file && !file->isNull()) {
    if (!file->isObject()) return std::nullopt;
    std::string kind;
    if (!readText(*file, "name", r.file.name) || !readText(*file, "md5", r.file.md5) ||
        !readText(*file, "kind", kind))
      return std::nullopt;
    if (kind == "plain") r.file.kind = HeldFileInfo::Kind::Plain;
    else if (kind == "production") r.file.kind = HeldFileInfo::Kind::Production;
    else if (!kind.empty()) return std::nullopt;
    if (!readCount(*file, "key", r.file.key, 255)) return std::nullopt;
  }

  // Absent (records of format 1) or null: no source image.
  if (const JsonValue* source = o.find("source"); source && !source->isNull()) {
    if (!source->isObject()) return std::nullopt;
    SourceImage image;
    if (!readText(*source, "image", image.name) || !readText(*source, "md5", image.md5)) return std::nullopt;
    if (const JsonValue* settings = source->find("settings"); settings && !settings->isNull()) {
      if (!settings->isObject()) return std::nullopt;
      for (const auto& [name, value] : *settings->members()) {
        const std::string* text = value.asString();
        if (!text) return std::nullopt;
        image.settings.emplace_back(name, *text);
      }
    }
    r.source = std::move(image);
  }

  const auto stepList = [&](const char* key, auto&& each) {
    const JsonValue* list = o.find(key);
    if (!list || list->isNull()) return true;
    if (!list->items()) return false;
    for (const JsonValue& item : *list->items())
      if (!each(item)) return false;
    return true;
  };
  const auto stepRow = [](const JsonValue* v) -> std::optional<int> {
    const std::string* s = v ? v->asString() : nullptr;
    return s ? chipStepFromId(*s) : std::nullopt;
  };
  if (!stepList("steps_asked", [&](const JsonValue& item) {
        const auto row = stepRow(&item);
        if (!row) return false;
        r.stepsAsked.push_back(*row);
        return true;
      }))
    return std::nullopt;
  if (!stepList("steps", [&](const JsonValue& item) {
        const auto row = stepRow(item.find("step"));
        const JsonValue* res = item.find("result");
        const std::string* text = res ? res->asString() : nullptr;
        if (!row || !text || (*text != "pass" && *text != "fail")) return false;
        r.steps.push_back({*row, *text == "pass"});
        return true;
      }))
    return std::nullopt;

  if (!readCount(o, "success_total", r.successTotal, 0xFFFFFFFFLL) ||
      !readCount(o, "failure_total", r.failureTotal, 0xFFFFFFFFLL) ||
      !readCount(o, "serial", r.serial, INT64_MAX))
    return std::nullopt;
  std::string checksum;
  if (!readText(o, "checksum", checksum)) return std::nullopt;
  if (!checksum.empty()) {
    if (checksum.size() != 4) return std::nullopt;
    uint16_t v = 0;
    for (const char c : checksum) {
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      if (d < 0) return std::nullopt;
      v = static_cast<uint16_t>(v * 16 + d);
    }
    r.checksum = v;
  }
  if (const JsonValue* d = o.find("duration_ms"); d && !d->isNull()) {
    const auto ms = d->asInt();
    if (!ms || *ms < 0) return std::nullopt;
    r.durationMs = *ms;
  }
  return r;
}

}  // namespace qim
