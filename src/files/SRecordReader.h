// SPDX-License-Identifier: Apache-2.0
// Motorola S-record files: the data of their S1, S2 and S3 records (16-, 24-
// and 32-bit addresses), every record's count and checksum checked. S0
// (header), S5 and S6 (record count) and S7 to S9 (start address) carry no
// data; a count record must match the number of data records before it, so
// a file that lost a line is refused rather than programmed without it.
#pragma once

#include <string>
#include <vector>

#include "files/ImageData.h"
#include "files/ImportCheck.h"

namespace qim {

// True when the text's first record line starts with 'S' and a digit.
bool looksLikeSRecords(const std::vector<std::string>& lines);

// Reads the lines (blank ones passed over) into pieces, one per data record
// ("line N"). The problem names the line and what is wrong with it.
ImportProblem readSRecords(const std::vector<std::string>& lines, std::vector<ImageChunk>& out);

}  // namespace qim
