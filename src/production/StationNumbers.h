// SPDX-License-Identifier: Apache-2.0
// The station's rules for its serial numbers (the station engine's, see
// StationEngine.h): which number comes next and whether the user code can
// carry it, reserving it in the store before anything is programmed under it,
// marking it used or spoiled with the chip's record afterwards, and the run's
// totals. The engine has the chip built, downloaded and run between
// reserve() and finish().
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "production/ChipRecord.h"
#include "production/SerialPlan.h"
#include "production/SerialStore.h"

namespace qim {

class StationNumbers {
 public:
  // The store stays the caller's.
  StationNumbers(SerialStore& store, SerialFormat format, bool hexMode)
      : store_(store), format_(std::move(format)), hexMode_(hexMode) {}

  // Empty when the user code carries number exactly; otherwise why not.
  std::string problemOf(uint64_t number) const;
  // The number expected next, when there is one and it fits; otherwise
  // nothing with problem set (exit code: a usage error).
  std::optional<SerialFit> expectedNext(std::string& problem) const;

  struct Reservation {
    uint64_t serial = 0;
    SerialFit fit;  // the user code for it
  };
  // Reserves the next number that fits. The store's error otherwise
  // (Unreachable: the front waits, calls store().reconnect() and tries again).
  bool reserve(Reservation& out, StoreError& error);

  // The chip's result: marks the number (with the record, for a store that
  // keeps records) and counts it. deferred: the mark waits in the store's
  // spool. False with error when the mark could not be made: the number
  // stays reserved and a later start marks it spoiled (it is counted all
  // the same, as what became of the chip).
  bool finish(const Reservation& chip, bool passed, const std::string& reason, const ChipRecord* record,
              bool& deferred, StoreError& error);

  uint64_t programmed() const { return programmed_; }
  // The numbers this run spoiled, in ascending order.
  std::vector<uint64_t> spoiled() const;
  SerialStore& store() { return store_; }
  const SerialFormat& format() const { return format_; }

 private:
  SerialStore& store_;
  SerialFormat format_;
  bool hexMode_ = false;
  uint64_t programmed_ = 0;
  std::vector<uint64_t> spoiled_;
};

}  // namespace qim
