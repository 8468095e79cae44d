// SPDX-License-Identifier: Apache-2.0
// Where a station takes its serial numbers from and marks what became of
// them: one interface, two stores. The file store is the station's own serial
// journal (SerialJournal.h; the chip records go to the production log as
// they come); the database store is a line's shared database, where the mark
// and the chip's record go in one transaction (store/DatabaseSerialStore.h).
//
// The station's rules are the same with either: a number is reserved before
// anything is programmed under it and marked once the chip's result is known;
// a number reserved but never marked is marked spoiled ("interrupted") by a
// later start, never issued again.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "production/ChipRecord.h"

namespace qim {

struct StoreError {
  enum class Kind {
    None,
    File,         // a file (the journal, the spool) cannot be written
    Usage,        // the numbers are used up, or the next does not fit the user code
    Unreachable,  // the database does not answer: wait and try again
    Conflict,     // the store refused the mark
  };
  Kind kind = Kind::None;
  std::string message;
};

class SerialStore {
 public:
  virtual ~SerialStore() = default;

  // The number the next reservation is expected to give; nothing when the
  // numbers are used up. With a shared store another station may take it
  // first: reserve() checks the number it really gives.
  virtual std::optional<uint64_t> next() const = 0;
  // Reserves the next number (on the disk or committed before returning)
  // when problemOf(number) is empty; otherwise nothing is reserved and the
  // error (Usage) is that text.
  virtual bool reserve(const std::function<std::string(uint64_t)>& problemOf, uint64_t& serial,
                       StoreError& error) = 0;
  // Marks a number this station reserved: used when passed, otherwise
  // spoiled with reason. record: the chip's record, stored with the mark by
  // a store that keeps records (the file store leaves records to the log).
  // A store that cannot reach its server may keep the mark to send later:
  // it then returns true with `deferred` set.
  virtual bool mark(uint64_t serial, bool passed, const std::string& reason, const ChipRecord* record,
                    bool& deferred, StoreError& error) = 0;
  // The store cannot be reached (Unreachable): tries to reach it again and
  // sends what was kept meanwhile. False while it still cannot.
  virtual bool reconnect(StoreError& error) = 0;
  // The numbers this start found cut off and marked spoiled.
  virtual const std::vector<uint64_t>& interrupted() const = 0;
  // What the numbers are stored in, for messages and the JSON output.
  virtual std::string describe() const = 0;
  // The station's run ends (releases what the store holds for it).
  virtual void close() {}
};

// The file store over an open serial journal (it stays the caller's).
class SerialJournal;
class JournalSerialStore : public SerialStore {
 public:
  explicit JournalSerialStore(SerialJournal& journal, std::string path) : journal_(journal), path_(std::move(path)) {}
  std::optional<uint64_t> next() const override;
  bool reserve(const std::function<std::string(uint64_t)>& problemOf, uint64_t& serial, StoreError& error) override;
  bool mark(uint64_t serial, bool passed, const std::string& reason, const ChipRecord* record, bool& deferred,
            StoreError& error) override;
  bool reconnect(StoreError&) override { return true; }
  const std::vector<uint64_t>& interrupted() const override;
  std::string describe() const override { return path_; }

 private:
  SerialJournal& journal_;
  std::string path_;
};

}  // namespace qim
