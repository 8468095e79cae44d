// What the import refuses before anything is sent: lines the download cannot
// carry, data the programmer cannot place, tag records it would refuse, and
// (in a plain image, which no digest covers) damaged record checksums. The
// download drops each line's checksum and sends the rest as it stands, so a
// damaged line found later would be programmed or would stall the transfer.
// The main window's import, the tool's download and the tool's info use this
// one check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qim {

// Longest record line the download supports (44 data bytes).
constexpr std::size_t kMaxImportLineLength = 99;

enum class ImportProblemKind {
  None,
  LineTooLong,       // more than 99 characters
  RecordShort,       // a data or tag line shorter than its length byte says
  DataPastEnd,       // a data record running past address 0xFFFF
  RecordChecksum,    // a plain image's record whose checksum does not match
  QimRecordMalformed,       // the QIM record is not n + m + 23 bytes with n <= 6, m <= 8
  UserCodeRecordMalformed,  // the user-code record is not one the user-code rules build
};

struct ImportProblem {
  ImportProblemKind kind = ImportProblemKind::None;
  std::size_t line = 0;  // 1-based
  std::string detail;    // for people: names the line and what is wrong with it
  explicit operator bool() const { return kind != ImportProblemKind::None; }
};

// The first problem of the file's lines, in line order; kind None when there is none.
ImportProblem checkImportLines(const std::vector<std::string>& lines);

}  // namespace qim
