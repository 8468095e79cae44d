// SPDX-License-Identifier: Apache-2.0
#include "production/StationNumbers.h"

#include <algorithm>

namespace qim {

// Ties a serial store to the user-code format, so that a number is reserved only if checkSerialFit
// finds it can be carried. reserve() hands problemOf to the store as the test for a candidate
// number, and finish() later marks that same number and adds the chip to the run's totals.
// expectedNext() applies the same test to the number the store names as next.
std::string StationNumbers::problemOf(uint64_t number) const {
  const SerialFit fit = checkSerialFit(format_, number, hexMode_);
  return fit.fits ? std::string()
                  : "serial number " + std::to_string(number) + " does not fit the user code: " + fit.problem;
}

std::optional<SerialFit> StationNumbers::expectedNext(std::string& problem) const {
  const std::optional<uint64_t> next = store_.next();
  if (!next) {
    problem = "the serial numbers are used up";
    return std::nullopt;
  }
  SerialFit fit = checkSerialFit(format_, *next, hexMode_);
  if (!fit.fits) {
    problem = "serial number " + std::to_string(*next) + " does not fit the user code: " + fit.problem;
    return std::nullopt;
  }
  return fit;
}

bool StationNumbers::reserve(Reservation& out, StoreError& error) {
  uint64_t serial = 0;
  // When the store refuses, out keeps its old content and only error tells why.
  if (!store_.reserve([this](uint64_t number) { return problemOf(number); }, serial, error)) return false;
  // The number really reserved: with a shared store another station may
  // have taken the one expected. The store checked that it fits.
  out = {serial, checkSerialFit(format_, serial, hexMode_)};
  return true;
}

bool StationNumbers::finish(const Reservation& chip, bool passed, const std::string& reason, const ChipRecord* record,
                            bool& deferred, StoreError& error) {
  const bool marked = store_.mark(chip.serial, passed, reason, record, deferred, error);
  if (passed) ++programmed_;
  else spoiled_.push_back(chip.serial);
  return marked;
}

std::vector<uint64_t> StationNumbers::spoiled() const {
  std::vector<uint64_t> out = spoiled_;
  // Chips are added in the order they finish, which need not be the order of their numbers, so a
  // copy is sorted and spoiled_ stays as it was.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace qim
