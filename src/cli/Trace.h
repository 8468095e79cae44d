// SPDX-License-Identifier: Apache-2.0
// The --trace lines: every frame written to and every report read from the
// programmer as hex, with the password bytes masked so a trace can be kept in
// a log or attached to a bug report.
#pragma once

#include <cstdint>
#include <string>

namespace qim::cli {

// Text that stands for one masked byte.
inline constexpr const char* kMaskedByte = "**";

// "> " + 65 bytes of an output report (report id first) as 130 upper-case hex
// digits. Masked: CmdPassword's count and characters (bytes 4..10) and the
// password characters of a CmdConfigRecord (QIM record payload bytes 1..n,
// frame bytes 5..4+n).
std::string traceSentFrame(const uint8_t* frame65);

// "< " + the 65 bytes of the response frame (LinkBuffer positions 65..129).
// Masked in a status record: the password length and characters (positions
// 92..98) and the check byte (position 67), which is an exclusive-or over
// them and would give part of the password away.
std::string traceReceivedReport(const uint8_t* report65);

}  // namespace qim::cli
