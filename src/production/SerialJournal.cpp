// SPDX-License-Identifier: Apache-2.0
#include "production/SerialJournal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "production/ChipRecord.h"
#include "production/SerialPlan.h"

namespace qim {

namespace {

// Keeps issued serial numbers in an append-only file and rebuilds its state from that file on
// opening. open() locks the file, replays its lines into the members and must succeed before the
// other calls. After that reserve() hands out next_, and markUsed() or markSpoiled() records what
// became of the number. These three write their line first and change the members only when that
// worked, so memory does not run ahead of the file.
std::string planText(const SerialJournalPlan& plan) {
  return "format '" + plan.format + "', start " + std::to_string(plan.start) + ", step " +
         std::to_string(plan.step) + (plan.hex ? ", hexadecimal user code" : ", decimal user code");
}

// Gives a plan only when all four fields are there with the right type. A step of 0 is refused
// because it would give the same number again, and the signs are tested before the casts so that a
// negative value cannot turn into a huge unsigned one.
std::optional<SerialJournalPlan> planOf(const JsonValue& line) {
  const JsonValue* format = line.find("format");
  const JsonValue* start = line.find("start");
  const JsonValue* step = line.find("step");
  const JsonValue* hex = line.find("hex");
  if (!format || !format->asString() || !start || !start->asInt() || *start->asInt() < 0 || !step ||
      !step->asInt() || *step->asInt() < 1 || !hex || !hex->asBool())
    return std::nullopt;
  return SerialJournalPlan{*format->asString(), uint64_t(*start->asInt()), uint64_t(*step->asInt()), *hex->asBool()};
}

JsonValue lineOf(const char* event) {
  JsonValue line = JsonValue::object();
  line.set("time", utcTimeText(utcNowMs()));
  line.set("event", event);
  return line;
}

}  // namespace

bool SerialJournal::open(const std::string& path, const SerialJournalPlan& plan, std::string& error) {
  plan_ = plan;
  // Holds for every early return that sets no other problem, the failed writes near the end
  // included; only the last step clears it.
  problem_ = JournalProblem::Unreadable;
  // The journal is opened (made when missing) and locked before it is
  // read: the lock is on the file itself, so no other name of it, symbolic
  // or hard link, lets a second station in, and nothing read can change
  // before this station is done.
  if (!out_.open(path, error)) {
    error = "cannot open the serial journal " + path + ": " + error;
    return false;
  }
  switch (out_.lock(error)) {
    case SyncedAppender::LockResult::Locked: break;
    case SyncedAppender::LockResult::Busy:
      problem_ = JournalProblem::Busy;
      out_.close();
      error = "another station is using the serial journal " + path + " (" + error + ")";
      return false;
    case SyncedAppender::LockResult::Failed:
      out_.close();
      error = "cannot lock the serial journal " + path + ": " + error;
      return false;
  }

  // Stays true for an empty file and for one with a single damaged line; both get a plan line
  // below.
  bool fresh = true;
  {
    const CheckedLines read = readCheckedLines(path);
    if (!read.readable) {
      out_.close();
      error = "cannot read the serial journal " + path + ": " + read.error;
      return false;
    }
    damaged_ = read.damagedLines;
    if (read.objects.empty()) {
      // Only a plan line torn as the journal was made may be lost without
      // losing what was issued; anything more damaged is not started over.
      if (damaged_.size() > 1) {
        problem_ = JournalProblem::Foreign;
        out_.close();
        error = path + " holds no intact line of a serial journal (" + std::to_string(damaged_.size()) +
                " damaged lines); it is left as it is";
        return false;
      }
    } else {
      fresh = false;
      const JsonValue& first = read.objects.front();
      const JsonValue* event = first.find("event");
      const std::optional<SerialJournalPlan> found =
          event && event->asString() && *event->asString() == "plan" ? planOf(first) : std::nullopt;
      if (!found) {
        problem_ = JournalProblem::Foreign;
        error = path + " is not a serial journal: its first intact line is no plan";
        return false;
      }
      // Format, start, step and hex must all be equal, or numbers issued under one plan would be
      // continued under another.
      if (!(*found == plan)) {
        problem_ = JournalProblem::Foreign;
        error = "the serial journal " + path + " was made for " + planText(*found) + "; this station asks for " +
                planText(plan);
        return false;
      }
      std::vector<uint64_t> reserved;
      // reserved keeps the file's order, which interrupted_ takes over; marked holds each number
      // that has an outcome.
      std::set<uint64_t> marked;
      for (std::size_t i = 1; i < read.objects.size(); ++i) {
        const JsonValue& line = read.objects[i];
        const JsonValue* kind = line.find("event");
        const JsonValue* serial = line.find("serial");
        const std::string* name = kind ? kind->asString() : nullptr;
        if (!name || !serial || !serial->asInt() || *serial->asInt() < 0 ||
            (*name != "reserve" && *name != "used" && *name != "spoiled")) {
          problem_ = JournalProblem::Foreign;
          error = path + ": intact line " + std::to_string(i + 1) + " is not a serial journal line; it is left as it is";
          return false;
        }
        const uint64_t n = uint64_t(*serial->asInt());
        // Marks raise the highest number too, so a number whose reserve line was damaged is still
        // not issued again.
        highest_ = highest_ ? std::max(*highest_, n) : n;
        if (*name == "reserve") {
          reserved.push_back(n);
        } else if (marked.insert(n).second) {
          // insert() reports false for a number already marked, so the first mark counts: 12 used
          // and later spoiled adds one to used_ and nothing to spoiled_.
          if (*name == "used") ++used_;
          else spoiled_.push_back(n);
        }
      }
      // Reservations of 10, 11 and 12 with marks for 10 and 12 leave 11. The search in
      // interrupted_ lists a number reserved twice only once.
      for (uint64_t n : reserved)
        if (!marked.count(n) && std::find(interrupted_.begin(), interrupted_.end(), n) == interrupted_.end())
          interrupted_.push_back(n);
    }
  }

  if (fresh) {
    JsonValue line = lineOf("plan");
    line.set("format", plan.format);
    line.set("start", plan.start);
    line.set("step", plan.step);
    line.set("hex", plan.hex);
    if (!append(std::move(line), error)) return false;
  }
  // markSpoiled() adds to spoiled_, not to the list walked here. If a write fails, the numbers not
  // yet marked stay reserved in the file and the next opening finds them again.
  for (uint64_t n : interrupted_)
    if (!markSpoiled(n, "interrupted", error)) return false;

  next_.reset();
  if (!highest_) next_ = plan.start;
  else if (*highest_ <= kMaxSerialNumber - plan.step) next_ = *highest_ + plan.step;
  problem_ = JournalProblem::None;
  return true;
}

bool SerialJournal::append(JsonValue line, std::string& error) {
  if (!out_.append(line, error)) {
    error = "cannot write the serial journal " + out_.path() + ": " + error;
    return false;
  }
  return true;
}

// Moves next_ on by the rule open() ends with. next_ is cleared first, so it stays empty when
// another step would pass the limit.
void SerialJournal::advance(uint64_t issued) {
  highest_ = highest_ ? std::max(*highest_, issued) : issued;
  next_.reset();
  if (*highest_ <= kMaxSerialNumber - plan_.step) next_ = *highest_ + plan_.step;
}

bool SerialJournal::reserve(uint64_t& serial, std::string& error) {
  if (!next_) {
    error = "the serial numbers are used up: the next one would pass " + std::to_string(kMaxSerialNumber);
    return false;
  }
  JsonValue line = lineOf("reserve");
  line.set("serial", *next_);
  if (!append(std::move(line), error)) return false;
  // Taken before advance() replaces next_; when the write fails, the caller's variable is left
  // untouched.
  serial = *next_;
  advance(serial);
  return true;
}

// The caller passes a number it got from reserve() and marks it once; neither is checked here.
bool SerialJournal::markUsed(uint64_t serial, std::string& error) {
  JsonValue line = lineOf("used");
  line.set("serial", serial);
  if (!append(std::move(line), error)) return false;
  ++used_;
  return true;
}

bool SerialJournal::markSpoiled(uint64_t serial, const std::string& reason, std::string& error) {
  JsonValue line = lineOf("spoiled");
  line.set("serial", serial);
  line.set("reason", reason);
  if (!append(std::move(line), error)) return false;
  spoiled_.push_back(serial);
  return true;
}

}  // namespace qim
