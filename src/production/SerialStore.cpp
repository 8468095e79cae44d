// SPDX-License-Identifier: Apache-2.0
#include "production/SerialStore.h"

#include "production/SerialJournal.h"

namespace qim {

// Fits an open serial journal to the store interface, passing calls on and turning the journal's
// error texts into Usage or File errors; it keeps no numbers itself.
std::optional<uint64_t> JournalSerialStore::next() const { return journal_.next(); }

bool JournalSerialStore::reserve(const std::function<std::string(uint64_t)>& problemOf, uint64_t& serial,
                                 StoreError& error) {
  // The journal has one holder: the number it will give is known before.
  if (!journal_.next()) {
    error = {StoreError::Kind::Usage, "the serial numbers are used up"};
    return false;
  }
  // Asked before anything is written, so a refused number leaves the journal as it was and stays
  // the next one.
  if (std::string why = problemOf(*journal_.next()); !why.empty()) {
    error = {StoreError::Kind::Usage, why};
    return false;
  }
  std::string message;
  if (journal_.reserve(serial, message)) return true;
  error = {StoreError::Kind::File, message};
  return false;
}

bool JournalSerialStore::mark(uint64_t serial, bool passed, const std::string& reason, const ChipRecord*,
                              bool& deferred, StoreError& error) {
  // The journal writes the mark at once or fails, so nothing is kept for later.
  deferred = false;
  std::string message;
  const bool marked = passed ? journal_.markUsed(serial, message) : journal_.markSpoiled(serial, reason, message);
  if (!marked) error = {StoreError::Kind::File, message};
  return marked;
}

const std::vector<uint64_t>& JournalSerialStore::interrupted() const { return journal_.interrupted(); }

}  // namespace qim
