// SPDX-License-Identifier: Apache-2.0
// One line of the production log: what one automatic sequence or one single
// step did to one chip, with everything a quality department asks about it
// (which file, which programmer, which options, which result) and nothing
// secret: no password and no service code has a field here.
//
// The JSON form (chipRecordJson) is the log's format; its member names are
// the ones the README documents, and readers accept every record a writer of
// this version made (chipRecordFromJson).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/Json.h"

namespace qim {

// Log format version, written into every record as "format". 2 added
// "source"; records of version 1 read as records without a source image.
constexpr int kChipRecordFormat = 2;

enum class ChipAction {
  Sequence,  // the automatic sequence (its steps are in stepsAsked)
  Step,      // one single step
};

// Why a chip did not pass; None when it passed.
enum class ChipFailure {
  None,
  BlankCheck,  // the step that failed on the chip
  Erase,
  Program,
  Verify,
  NoChip,      // the programmer found no chip in the socket
  WrongModel,  // the chip is not the model the file is for
  LinkLost,    // the programmer went away before the result came
  NoAnswer,    // the programmer stopped answering before the result came
  Other,       // the programmer failed the sequence without a failed step
               // (the option or protection write at its end)
};

// "blank_check", "erase", "program", "verify", "no_chip", "wrong_model",
// "link_lost", "no_answer", "other"; "" for None.
const char* chipFailureId(ChipFailure failure);
[[nodiscard]] std::optional<ChipFailure> chipFailureFromId(std::string_view id);
// Every failure kind but None, in the order above.
const std::vector<ChipFailure>& chipFailureKinds();
// The failure kind of a step that failed (StepRow: 0 blank check .. 3 verify).
ChipFailure stepFailure(int row);

// "blank", "erase", "program", "verify" by step row, as the tool's --steps.
const char* chipStepId(int row);
[[nodiscard]] std::optional<int> chipStepFromId(std::string_view id);

struct ChipStepResult {
  int row = 0;  // StepRow
  bool passed = false;
};

// The file the programmer holds, as far as this run knows it.
struct HeldFileInfo {
  enum class Kind { Unknown, Plain, Production };
  Kind kind = Kind::Unknown;
  std::string name;           // the path as imported; empty when this run imported none
  std::string md5;            // 32 lower-case hex digits of the file's bytes; empty when unknown
  std::optional<int> key;     // a production file's key (1..255 as the programmer reports it)
};

// The image a production file was built from, and how: the station builds
// each chip's production file from one image with that chip's user code, so
// the file the programmer held differs per chip while this stays the same.
struct SourceImage {
  std::string name;  // the image's path as given
  std::string md5;   // 32 lower-case hex digits of the image's bytes
  // The export settings the production file was built with, as
  // name = value in the export's option names, ordered by name. Never a
  // password: a record carries no secret.
  std::vector<std::pair<std::string, std::string>> settings;
};

struct ChipRecord {
  int64_t timeMs = 0;       // UTC milliseconds since 1970 when the result came
  std::string host;         // the machine's host name
  std::string front;        // "window", "cli" or "station"
  std::string programmer;   // the programmer's path (hidraw node or the virtual programmer's name)
  std::string firmware;     // "3.7"; empty when not reported
  std::string model;        // the model the programmer reports
  HeldFileInfo file;
  std::optional<SourceImage> source;  // a station's chip: what its production file was built from
  ChipAction action = ChipAction::Sequence;
  std::vector<int> stepsAsked;          // step rows, in screen order
  std::vector<ChipStepResult> steps;    // each step's result as it came
  bool passed = false;
  ChipFailure failure = ChipFailure::None;
  std::optional<uint32_t> successTotal;  // the programmer's totals afterwards, when known
  std::optional<uint32_t> failureTotal;
  std::optional<uint16_t> checksum;      // the checksum the programmer reports for what it holds
  std::string userCode;                  // the user information code programmed, as text; empty: none
  std::optional<uint64_t> serial;        // the station's serial number, when it issued one
  int64_t durationMs = 0;                // from the command to the result
};

// "2026-12-15T09:12:33.123Z"
std::string utcTimeText(int64_t unixMs);
// Reads that form (the Z and the milliseconds may be left out); nothing when
// the text is not a valid time.
[[nodiscard]] std::optional<int64_t> parseUtcTime(std::string_view text);
// Now, in UTC milliseconds since 1970.
int64_t utcNowMs();

JsonValue chipRecordJson(const ChipRecord& record);
// Nothing when a member the format requires is missing or has the wrong type.
[[nodiscard]] std::optional<ChipRecord> chipRecordFromJson(const JsonValue& object);

}  // namespace qim
