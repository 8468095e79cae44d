// SPDX-License-Identifier: Apache-2.0
// The catalogue against a table typed from the product's model list.
#include "devices/DeviceCatalogue.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using qim::OptionProfile;

// One row of the model list as the test expects it. It is typed by hand and not derived from the
// catalogue, so a slip in the catalogue cannot hide in both places.
struct Expected {
  int row;
  const char* name;
  // The code can name another model than name does: row 17 is QIM-LC-R3K but carries Q-LD-W3D.
  // Don't derive one from the other.
  const char* code;
  int romK;
  char profile;  // 'S' SWD, 'H' HSOSC, 'R' reduced
  const char* pin;
};

// Pin labels by their pin, to keep the table short.
const char* kA0 = "PA0.0用作IO";
// Rows 15 to 20 and 55 to 72 have this label, and row 21 has it in the chooser only.
const char* kA5 = "PA0.5用作IO";
// The label of rows 23 to 54.
const char* kA2 = "PA0.2用作IO";
// The label of rows 73 to 82.
const char* kB3 = "PB0.3用作IO";

// Each entry carries its own row number, and the test looks the row up by that number, not by the
// entry's place here. The SWD rows are 0 to 8 and 21, the HSOSC rows 9 to 14 and 22; the rest are
// reduced.
const Expected kTable[] = {
    {0, "QIM-LA-V2J", "Q-LA-V2J", 32, 'S', kA0},
    {1, "QIM-LA-V1J", "Q-LA-V1J", 16, 'S', kA0},
    {2, "QIM-LA-V2E", "Q-LA-Y2E", 32, 'S', kA0},
    {3, "QIM-LA-V1E", "Q-LA-V1E", 16, 'S', kA0},
    {4, "QIM-LA-Y2E", "Q-LA-Y2E", 32, 'S', kA0},
    {5, "QIM-LA-Y1E", "Q-LA-Y1E", 16, 'S', kA0},
    {6, "QIM-LA-Y2N", "Q-LA-Y2N", 32, 'S', kA0},
    {7, "QIM-LA-X2E", "Q-LA-X2E", 32, 'S', kA0},
    {8, "QIM-LA-X1E", "Q-LA-X1E", 16, 'S', kA0},
    {9, "QIM-LB-R3K", "Q-LB-R3K", 64, 'H', kA0},
    {10, "QIM-LB-R2K", "Q-LB-R2K", 32, 'H', kA0},
    {11, "QIM-LB-Z3E", "Q-LB-Z3E", 64, 'H', kA0},
    {12, "QIM-LB-Z2E", "Q-LB-Z2E", 32, 'H', kA0},
    {13, "QIM-LB-V3J", "Q-LB-V3J", 64, 'H', kA0},
    {14, "QIM-LB-V2J", "Q-LB-V2J", 32, 'H', kA0},
    {15, "QIM-LC-W3K", "Q-LD-W3K", 64, 'R', kA5},
    {16, "QIM-LC-W2K", "Q-LD-W2K", 32, 'R', kA5},
    {17, "QIM-LC-R3K", "Q-LD-W3D", 64, 'R', kA5},
    {18, "QIM-LC-R2K", "Q-LD-W2D", 32, 'R', kA5},
    {19, "QIM-LC-Z3E", "Q-LD-R3K", 64, 'R', kA5},
    {20, "QIM-LC-Z2E", "Q-LD-R2K", 32, 'R', kA5},
    {21, "QIM-LE-Y2G", "Q-LE-Y2G", 32, 'S', kA0},
    {22, "QIM-LF-Y3E", "Q-LB-Y3E", 64, 'H', kA0},
    {23, "QIM-LG-V3J", "Q-LG-V3J", 64, 'R', kA2},
    {24, "QIM-LG-V2J", "Q-LG-V2J", 32, 'R', kA2},
    {25, "QIM-LG-V3E", "Q-LG-V3E", 64, 'R', kA2},
    {26, "QIM-LG-V2E", "Q-LG-V2E", 32, 'R', kA2},
    {27, "QIM-LG-Y3E", "Q-LG-Y3E", 64, 'R', kA2},
    {28, "QIM-LG-Y2E", "Q-LG-Y2E", 32, 'R', kA2},
    {29, "QIM-LG-Y3N", "Q-LG-Y3N", 64, 'R', kA2},
    {30, "QIM-LG-X3E", "Q-LG-X3E", 64, 'R', kA2},
    {31, "QIM-LG-X2E", "Q-LG-X2E", 32, 'R', kA2},
    {32, "QIM-LH-Y3G", "Q-LH-Y3G", 64, 'R', kA2},
    {33, "QIM-LH-Y2G", "Q-LH-Y2G", 32, 'R', kA2},
    {34, "QIM-LJ-V2J", "Q-LJ-V2J", 32, 'R', kA2},
    {35, "QIM-LJ-V2E", "Q-LJ-V2E", 32, 'R', kA2},
    {36, "QIM-LJ-Y2E", "Q-LJ-Y2E", 32, 'R', kA2},
    {37, "QIM-LJ-Y2N", "Q-LJ-Y2N", 32, 'R', kA2},
    {38, "QIM-LJ-X2E", "Q-LJ-X2E", 32, 'R', kA2},
    {39, "QIM-LK-V3J", "Q-LK-V3J", 64, 'R', kA2},
    {40, "QIM-LK-V2J", "Q-LK-V2J", 32, 'R', kA2},
    {41, "QIM-LK-Y3N", "Q-LK-Y3N", 64, 'R', kA2},
    {42, "QIM-LK-Y2N", "Q-LK-Y2N", 32, 'R', kA2},
    {43, "QIM-LK-X3E", "Q-LK-X3E", 64, 'R', kA2},
    {44, "QIM-LK-X2E", "Q-LK-X2E", 32, 'R', kA2},
    {45, "QIM-LL-V3J", "Q-LL-V3J", 64, 'R', kA2},
    {46, "QIM-LL-V2J", "Q-LL-V2J", 32, 'R', kA2},
    {47, "QIM-LL-V3E", "Q-LL-V3E", 64, 'R', kA2},
    {48, "QIM-LL-V2E", "Q-LL-V2E", 32, 'R', kA2},
    {49, "QIM-LL-Y3E", "Q-LL-Y3E", 64, 'R', kA2},
    {50, "QIM-LL-Y2E", "Q-LL-Y2E", 32, 'R', kA2},
    {51, "QIM-LL-Y3N", "Q-LL-Y3N", 64, 'R', kA2},
    {52, "QIM-LL-Y2N", "Q-LL-Y2N", 32, 'R', kA2},
    {53, "QIM-LL-X3E", "Q-LL-X3E", 64, 'R', kA2},
    {54, "QIM-LL-X2E", "Q-LL-X2E", 32, 'R', kA2},
    {55, "QIM-LM-W3K", "Q-LM-W3K", 64, 'R', kA5},
    {56, "QIM-LM-W2K", "Q-LM-W2K", 32, 'R', kA5},
    {57, "QIM-LM-W3N", "Q-LM-W3N", 64, 'R', kA5},
    {58, "QIM-LM-W2N", "Q-LM-W2N", 32, 'R', kA5},
    {59, "QIM-LM-W3D", "Q-LM-W3D", 64, 'R', kA5},
    {60, "QIM-LM-W2D", "Q-LM-W2D", 32, 'R', kA5},
    {61, "QIM-LM-R3K", "Q-LM-R3K", 64, 'R', kA5},
    {62, "QIM-LM-R2K", "Q-LM-R2K", 32, 'R', kA5},
    {63, "QIM-LM-R3N", "Q-LM-R3N", 64, 'R', kA5},
    {64, "QIM-LM-R2N", "Q-LM-R2N", 32, 'R', kA5},
    {65, "QIM-LN-W3K", "Q-LN-W3K", 64, 'R', kA5},
    {66, "QIM-LN-W2K", "Q-LN-W2K", 32, 'R', kA5},
    {67, "QIM-LN-W3D", "Q-LN-W3D", 64, 'R', kA5},
    {68, "QIM-LN-W2D", "Q-LN-W2D", 32, 'R', kA5},
    {69, "QIM-LN-R3K", "Q-LN-R3K", 64, 'R', kA5},
    {70, "QIM-LN-R2K", "Q-LN-R2K", 32, 'R', kA5},
    {71, "QIM-LN-R3N", "Q-LN-R3N", 64, 'R', kA5},
    {72, "QIM-LN-R2N", "Q-LN-R2N", 32, 'R', kA5},
    {73, "QIM-LP-R3K", "Q-LP-R3K", 64, 'R', kB3},
    {74, "QIM-LP-R2K", "Q-LP-R2K", 32, 'R', kB3},
    {75, "QIM-LP-R3N", "Q-LP-R3N", 64, 'R', kB3},
    {76, "QIM-LP-R2N", "Q-LP-R2N", 32, 'R', kB3},
    {77, "QIM-LP-Z3E", "Q-LP-Z3E", 64, 'R', kB3},
    {78, "QIM-LP-Z2E", "Q-LP-Z2E", 32, 'R', kB3},
    {79, "QIM-LP-V3J", "Q-LP-V3J", 64, 'R', kB3},
    {80, "QIM-LP-V2J", "Q-LP-V2J", 32, 'R', kB3},
    {81, "QIM-LP-Y3E", "Q-LP-Y3E", 64, 'R', kB3},
    {82, "QIM-LP-Y2E", "Q-LP-Y2E", 32, 'R', kB3},
};

// Every letter other than 'S' and 'H' counts as reduced, so a further profile needs its own case
// here or its rows would be compared with the wrong one.
OptionProfile profileOf(char c) {
  switch (c) {
    case 'S': return OptionProfile::SwdProfile;
    case 'H': return OptionProfile::HsoscProfile;
    default: return OptionProfile::ReducedProfile;
  }
}

// The chooser names its list differently in these rows.
std::string chooserNameOf(int row, const std::string& name) {
  // In these seven rows the chooser's name follows the model code, not the catalogue name: row 17
  // has the code Q-LD-W3D and is shown as QIM-LD-W3D.
  switch (row) {
    case 15: return "QIM-LD-W3K";
    case 16: return "QIM-LD-W2K";
    case 17: return "QIM-LD-W3D";
    case 18: return "QIM-LD-W2D";
    case 19: return "QIM-LD-R3K";
    case 20: return "QIM-LD-R2K";
    case 22: return "QIM-LB-Y3E";
    default: return name;
  }
}

TEST(DevicesCatalogue, EveryRowMatchesTheModelList) {
  // Both sizes are pinned because the loop below visits only the rows typed in kTable; a row added
  // to the catalogue alone would otherwise go unnoticed.
  ASSERT_EQ(std::size(kTable), 83u);
  ASSERT_EQ(qim::catalogueRows().size(), 83u);
  for (const Expected& e : kTable) {
    // Adds the row number to each failure below, as most of the checks don't print it themselves.
    SCOPED_TRACE(e.row);
    const qim::CatalogueRow* row = qim::catalogueRow(e.row);
    // Ends the test here, since everything after it reads through the pointer.
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->row, e.row);
    EXPECT_EQ(row->name, e.name);
    EXPECT_EQ(std::string(row->chooserName), chooserNameOf(e.row, e.name));

    // 8 characters of code, then three zero fill bytes.
    const std::string code = e.code;
    // Guards the typed table itself: a code of another length would shift where the fill is
    // expected to begin.
    ASSERT_EQ(code.size(), 8u);
    for (std::size_t i = 0; i < 11; ++i) {
      // Indices 0 to 7 come from the code, 8 to 10 must be zero.
      const uint8_t want = i < code.size() ? static_cast<uint8_t>(code[i]) : 0x00;
      EXPECT_EQ(row->modelCode[i], want) << "byte " << i;
    }
    // Reading the code back has to drop the fill: 11 bytes give 8 characters.
    EXPECT_EQ(qim::modelCodeText(row->modelCode), code);

    EXPECT_EQ(row->romSizeK, e.romK);
    EXPECT_EQ(std::string(row->romText()), std::to_string(e.romK) + "K");
    // The last address is the size in bytes less one: 16K is 16 * 1024 = 4000H bytes, so it ends
    // at 3FFFH. Any size other than 16 and 32 is taken as 64K here.
    EXPECT_EQ(row->endAddress(), e.romK == 16 ? 0x3FFFu : e.romK == 32 ? 0x7FFFu : 0xFFFFu);

    EXPECT_EQ(row->profile, profileOf(e.profile));
    EXPECT_EQ(row->pinIoLabel, e.pin);
    // The flag is 1 for the reduced profile and 0 for both others, so SWD and HSOSC cannot be told
    // apart by it.
    EXPECT_EQ(row->reducedOptionsFlag(), e.profile == 'R' ? 1 : 0);

    // Row 21 is the one row where the chooser disagrees with the catalogue: the table has it as
    // SWD with the PA0.0 label, while the chooser treats it as reduced with the PA0.5 label.
    if (e.row == 21) {
      EXPECT_EQ(row->chooserProfile, OptionProfile::ReducedProfile);
      EXPECT_EQ(row->chooserPinIoLabel, kA5);
    } else {
      // In all other rows the chooser's profile and label must equal the row's own.
      EXPECT_EQ(row->chooserProfile, row->profile);
      EXPECT_EQ(row->chooserPinIoLabel, row->pinIoLabel);
    }
  }
}

TEST(DevicesCatalogue, IndicesOutsideTheTableHaveNoRow) {
  // 83 is the first index past the end, as rows count from 0. Negative indices must give null too,
  // not wrap round or count from the back.
  for (int index : {-1, 83, 84, -83, 1000}) {
    EXPECT_EQ(qim::catalogueRow(index), nullptr) << index;
  }
  // The first and the last valid index, so a bound that is off by one fails at either end.
  EXPECT_NE(qim::catalogueRow(0), nullptr);
  EXPECT_NE(qim::catalogueRow(82), nullptr);
}

TEST(DevicesCatalogue, HardLockListsPerProfile) {
  const std::vector<std::string> full = {"No Hard Lock", "1K", "2K", "4K", "All Hard Lock"};
  // The reduced list lacks 1K and 2K, so a position means different things by profile: index 1 is
  // "1K" in the full list and "4K" here. The comparison covers the order as well as the words.
  const std::vector<std::string> reduced = {"No Hard Lock", "4K", "All Hard Lock"};
  // Copies the views into strings so that a whole list can be compared with the expected vector.
  auto asStrings = [](std::span<const std::string_view> items) {
    return std::vector<std::string>(items.begin(), items.end());
  };
  EXPECT_EQ(asStrings(qim::hardLockItems(OptionProfile::SwdProfile)), full);
  EXPECT_EQ(asStrings(qim::hardLockItems(OptionProfile::HsoscProfile)), full);
  EXPECT_EQ(asStrings(qim::hardLockItems(OptionProfile::ReducedProfile)), reduced);
}

TEST(DevicesCatalogue, ModelCodeKeepsElevenCharactersAndFillsShortCodes) {
  // 14 characters go in and the last three, L, M and N, are dropped. A code that takes up all 11
  // bytes has no fill after it, and reading it back must stop at the array's end.
  const qim::ModelCode longCode = qim::makeModelCode("ABCDEFGHIJKLMN");
  EXPECT_EQ(qim::modelCodeText(longCode), "ABCDEFGHIJK");
  const qim::ModelCode shortCode = qim::makeModelCode("AB");
  // The last character given must survive; the fill starts right behind it, at index 2.
  EXPECT_EQ(shortCode[1], 'B');
  for (std::size_t i = 2; i < 11; ++i) EXPECT_EQ(shortCode[i], qim::kModelCodeFill);
}

}  // namespace
