// SPDX-License-Identifier: Apache-2.0
#include "devices/DeviceCatalogue.h"

namespace qim {
namespace {

// Short names for the three profiles, visible only in this source file, that keep each table row
// on one line. A row's profile decides more than its option controls: hardLockItems and
// hardLockWords pick their lists by it, and CatalogueRow::reducedOptionsFlag returns 1 for Reduced
// alone.
constexpr OptionProfile Swd = OptionProfile::SwdProfile;
constexpr OptionProfile Hsosc = OptionProfile::HsoscProfile;
constexpr OptionProfile Reduced = OptionProfile::ReducedProfile;

// A row whose chooser side shows the same profile and label.
constexpr CatalogueRow row(int index, std::string_view name, std::string_view chooserName,
                           std::string_view code, uint8_t romSizeK, OptionProfile profile,
                           std::string_view pinIoLabel) {
  // The initialisers are matched to the members of CatalogueRow by position, so their order must
  // follow the struct. Several neighbours share a type (name and chooserName, the two profiles,
  // the two labels), and a swap among them would still compile. makeModelCode pads the code to 11
  // bytes: "Q-LA-V2J" has 8 characters and gets three zero bytes after them.
  return CatalogueRow{index,   name,       chooserName, makeModelCode(code), romSizeK,
                      profile, profile,    pinIoLabel,  pinIoLabel};
}

// A row that the chooser offers with another profile and label.
constexpr CatalogueRow rowWithChooserProfile(int index, std::string_view name,
                                             std::string_view chooserName, std::string_view code,
                                             uint8_t romSizeK, OptionProfile profile,
                                             std::string_view pinIoLabel,
                                             OptionProfile chooserProfile,
                                             std::string_view chooserPinIoLabel) {
  // Used for row 21, which is Swd in the configuration window and Reduced in the chooser. Its
  // reducedOptionsFlag is therefore 0, since that reads profile and not chooserProfile, and its
  // hard-lock list has five entries for the one profile and three for the other.
  return CatalogueRow{index,   name,           chooserName, makeModelCode(code), romSizeK,
                      profile, chooserProfile, pinIoLabel,  chooserPinIoLabel};
}

// Rows 15 to 20 and 22 carry the codes of the models that the chooser names;
// rows 2 and 4 share one code.
constexpr std::array<CatalogueRow, kCatalogueRowCount> kRows = {
    row(0, "QIM-LA-V2J", "QIM-LA-V2J", "Q-LA-V2J", 32, Swd, kPinIoLabelPa00),
    row(1, "QIM-LA-V1J", "QIM-LA-V1J", "Q-LA-V1J", 16, Swd, kPinIoLabelPa00),
    row(2, "QIM-LA-V2E", "QIM-LA-V2E", "Q-LA-Y2E", 32, Swd, kPinIoLabelPa00),
    row(3, "QIM-LA-V1E", "QIM-LA-V1E", "Q-LA-V1E", 16, Swd, kPinIoLabelPa00),
    row(4, "QIM-LA-Y2E", "QIM-LA-Y2E", "Q-LA-Y2E", 32, Swd, kPinIoLabelPa00),
    row(5, "QIM-LA-Y1E", "QIM-LA-Y1E", "Q-LA-Y1E", 16, Swd, kPinIoLabelPa00),
    row(6, "QIM-LA-Y2N", "QIM-LA-Y2N", "Q-LA-Y2N", 32, Swd, kPinIoLabelPa00),
    row(7, "QIM-LA-X2E", "QIM-LA-X2E", "Q-LA-X2E", 32, Swd, kPinIoLabelPa00),
    row(8, "QIM-LA-X1E", "QIM-LA-X1E", "Q-LA-X1E", 16, Swd, kPinIoLabelPa00),
    row(9, "QIM-LB-R3K", "QIM-LB-R3K", "Q-LB-R3K", 64, Hsosc, kPinIoLabelPa00),
    row(10, "QIM-LB-R2K", "QIM-LB-R2K", "Q-LB-R2K", 32, Hsosc, kPinIoLabelPa00),
    row(11, "QIM-LB-Z3E", "QIM-LB-Z3E", "Q-LB-Z3E", 64, Hsosc, kPinIoLabelPa00),
    row(12, "QIM-LB-Z2E", "QIM-LB-Z2E", "Q-LB-Z2E", 32, Hsosc, kPinIoLabelPa00),
    row(13, "QIM-LB-V3J", "QIM-LB-V3J", "Q-LB-V3J", 64, Hsosc, kPinIoLabelPa00),
    row(14, "QIM-LB-V2J", "QIM-LB-V2J", "Q-LB-V2J", 32, Hsosc, kPinIoLabelPa00),
    row(15, "QIM-LC-W3K", "QIM-LD-W3K", "Q-LD-W3K", 64, Reduced, kPinIoLabelPa05),
    row(16, "QIM-LC-W2K", "QIM-LD-W2K", "Q-LD-W2K", 32, Reduced, kPinIoLabelPa05),
    row(17, "QIM-LC-R3K", "QIM-LD-W3D", "Q-LD-W3D", 64, Reduced, kPinIoLabelPa05),
    row(18, "QIM-LC-R2K", "QIM-LD-W2D", "Q-LD-W2D", 32, Reduced, kPinIoLabelPa05),
    row(19, "QIM-LC-Z3E", "QIM-LD-R3K", "Q-LD-R3K", 64, Reduced, kPinIoLabelPa05),
    row(20, "QIM-LC-Z2E", "QIM-LD-R2K", "Q-LD-R2K", 32, Reduced, kPinIoLabelPa05),
    rowWithChooserProfile(21, "QIM-LE-Y2G", "QIM-LE-Y2G", "Q-LE-Y2G", 32, Swd, kPinIoLabelPa00, Reduced, kPinIoLabelPa05),
    row(22, "QIM-LF-Y3E", "QIM-LB-Y3E", "Q-LB-Y3E", 64, Hsosc, kPinIoLabelPa00),
    row(23, "QIM-LG-V3J", "QIM-LG-V3J", "Q-LG-V3J", 64, Reduced, kPinIoLabelPa02),
    row(24, "QIM-LG-V2J", "QIM-LG-V2J", "Q-LG-V2J", 32, Reduced, kPinIoLabelPa02),
    row(25, "QIM-LG-V3E", "QIM-LG-V3E", "Q-LG-V3E", 64, Reduced, kPinIoLabelPa02),
    row(26, "QIM-LG-V2E", "QIM-LG-V2E", "Q-LG-V2E", 32, Reduced, kPinIoLabelPa02),
    row(27, "QIM-LG-Y3E", "QIM-LG-Y3E", "Q-LG-Y3E", 64, Reduced, kPinIoLabelPa02),
    row(28, "QIM-LG-Y2E", "QIM-LG-Y2E", "Q-LG-Y2E", 32, Reduced, kPinIoLabelPa02),
    row(29, "QIM-LG-Y3N", "QIM-LG-Y3N", "Q-LG-Y3N", 64, Reduced, kPinIoLabelPa02),
    row(30, "QIM-LG-X3E", "QIM-LG-X3E", "Q-LG-X3E", 64, Reduced, kPinIoLabelPa02),
    row(31, "QIM-LG-X2E", "QIM-LG-X2E", "Q-LG-X2E", 32, Reduced, kPinIoLabelPa02),
    row(32, "QIM-LH-Y3G", "QIM-LH-Y3G", "Q-LH-Y3G", 64, Reduced, kPinIoLabelPa02),
    row(33, "QIM-LH-Y2G", "QIM-LH-Y2G", "Q-LH-Y2G", 32, Reduced, kPinIoLabelPa02),
    row(34, "QIM-LJ-V2J", "QIM-LJ-V2J", "Q-LJ-V2J", 32, Reduced, kPinIoLabelPa02),
    row(35, "QIM-LJ-V2E", "QIM-LJ-V2E", "Q-LJ-V2E", 32, Reduced, kPinIoLabelPa02),
    row(36, "QIM-LJ-Y2E", "QIM-LJ-Y2E", "Q-LJ-Y2E", 32, Reduced, kPinIoLabelPa02),
    row(37, "QIM-LJ-Y2N", "QIM-LJ-Y2N", "Q-LJ-Y2N", 32, Reduced, kPinIoLabelPa02),
    row(38, "QIM-LJ-X2E", "QIM-LJ-X2E", "Q-LJ-X2E", 32, Reduced, kPinIoLabelPa02),
    row(39, "QIM-LK-V3J", "QIM-LK-V3J", "Q-LK-V3J", 64, Reduced, kPinIoLabelPa02),
    row(40, "QIM-LK-V2J", "QIM-LK-V2J", "Q-LK-V2J", 32, Reduced, kPinIoLabelPa02),
    row(41, "QIM-LK-Y3N", "QIM-LK-Y3N", "Q-LK-Y3N", 64, Reduced, kPinIoLabelPa02),
    row(42, "QIM-LK-Y2N", "QIM-LK-Y2N", "Q-LK-Y2N", 32, Reduced, kPinIoLabelPa02),
    row(43, "QIM-LK-X3E", "QIM-LK-X3E", "Q-LK-X3E", 64, Reduced, kPinIoLabelPa02),
    row(44, "QIM-LK-X2E", "QIM-LK-X2E", "Q-LK-X2E", 32, Reduced, kPinIoLabelPa02),
    row(45, "QIM-LL-V3J", "QIM-LL-V3J", "Q-LL-V3J", 64, Reduced, kPinIoLabelPa02),
    row(46, "QIM-LL-V2J", "QIM-LL-V2J", "Q-LL-V2J", 32, Reduced, kPinIoLabelPa02),
    row(47, "QIM-LL-V3E", "QIM-LL-V3E", "Q-LL-V3E", 64, Reduced, kPinIoLabelPa02),
    row(48, "QIM-LL-V2E", "QIM-LL-V2E", "Q-LL-V2E", 32, Reduced, kPinIoLabelPa02),
    row(49, "QIM-LL-Y3E", "QIM-LL-Y3E", "Q-LL-Y3E", 64, Reduced, kPinIoLabelPa02),
    row(50, "QIM-LL-Y2E", "QIM-LL-Y2E", "Q-LL-Y2E", 32, Reduced, kPinIoLabelPa02),
    row(51, "QIM-LL-Y3N", "QIM-LL-Y3N", "Q-LL-Y3N", 64, Reduced, kPinIoLabelPa02),
    row(52, "QIM-LL-Y2N", "QIM-LL-Y2N", "Q-LL-Y2N", 32, Reduced, kPinIoLabelPa02),
    row(53, "QIM-LL-X3E", "QIM-LL-X3E", "Q-LL-X3E", 64, Reduced, kPinIoLabelPa02),
    row(54, "QIM-LL-X2E", "QIM-LL-X2E", "Q-LL-X2E", 32, Reduced, kPinIoLabelPa02),
    row(55, "QIM-LM-W3K", "QIM-LM-W3K", "Q-LM-W3K", 64, Reduced, kPinIoLabelPa05),
    row(56, "QIM-LM-W2K", "QIM-LM-W2K", "Q-LM-W2K", 32, Reduced, kPinIoLabelPa05),
    row(57, "QIM-LM-W3N", "QIM-LM-W3N", "Q-LM-W3N", 64, Reduced, kPinIoLabelPa05),
    row(58, "QIM-LM-W2N", "QIM-LM-W2N", "Q-LM-W2N", 32, Reduced, kPinIoLabelPa05),
    row(59, "QIM-LM-W3D", "QIM-LM-W3D", "Q-LM-W3D", 64, Reduced, kPinIoLabelPa05),
    row(60, "QIM-LM-W2D", "QIM-LM-W2D", "Q-LM-W2D", 32, Reduced, kPinIoLabelPa05),
    row(61, "QIM-LM-R3K", "QIM-LM-R3K", "Q-LM-R3K", 64, Reduced, kPinIoLabelPa05),
    row(62, "QIM-LM-R2K", "QIM-LM-R2K", "Q-LM-R2K", 32, Reduced, kPinIoLabelPa05),
    row(63, "QIM-LM-R3N", "QIM-LM-R3N", "Q-LM-R3N", 64, Reduced, kPinIoLabelPa05),
    row(64, "QIM-LM-R2N", "QIM-LM-R2N", "Q-LM-R2N", 32, Reduced, kPinIoLabelPa05),
    row(65, "QIM-LN-W3K", "QIM-LN-W3K", "Q-LN-W3K", 64, Reduced, kPinIoLabelPa05),
    row(66, "QIM-LN-W2K", "QIM-LN-W2K", "Q-LN-W2K", 32, Reduced, kPinIoLabelPa05),
    row(67, "QIM-LN-W3D", "QIM-LN-W3D", "Q-LN-W3D", 64, Reduced, kPinIoLabelPa05),
    row(68, "QIM-LN-W2D", "QIM-LN-W2D", "Q-LN-W2D", 32, Reduced, kPinIoLabelPa05),
    row(69, "QIM-LN-R3K", "QIM-LN-R3K", "Q-LN-R3K", 64, Reduced, kPinIoLabelPa05),
    row(70, "QIM-LN-R2K", "QIM-LN-R2K", "Q-LN-R2K", 32, Reduced, kPinIoLabelPa05),
    row(71, "QIM-LN-R3N", "QIM-LN-R3N", "Q-LN-R3N", 64, Reduced, kPinIoLabelPa05),
    row(72, "QIM-LN-R2N", "QIM-LN-R2N", "Q-LN-R2N", 32, Reduced, kPinIoLabelPa05),
    row(73, "QIM-LP-R3K", "QIM-LP-R3K", "Q-LP-R3K", 64, Reduced, kPinIoLabelPb03),
    row(74, "QIM-LP-R2K", "QIM-LP-R2K", "Q-LP-R2K", 32, Reduced, kPinIoLabelPb03),
    row(75, "QIM-LP-R3N", "QIM-LP-R3N", "Q-LP-R3N", 64, Reduced, kPinIoLabelPb03),
    row(76, "QIM-LP-R2N", "QIM-LP-R2N", "Q-LP-R2N", 32, Reduced, kPinIoLabelPb03),
    row(77, "QIM-LP-Z3E", "QIM-LP-Z3E", "Q-LP-Z3E", 64, Reduced, kPinIoLabelPb03),
    row(78, "QIM-LP-Z2E", "QIM-LP-Z2E", "Q-LP-Z2E", 32, Reduced, kPinIoLabelPb03),
    row(79, "QIM-LP-V3J", "QIM-LP-V3J", "Q-LP-V3J", 64, Reduced, kPinIoLabelPb03),
    row(80, "QIM-LP-V2J", "QIM-LP-V2J", "Q-LP-V2J", 32, Reduced, kPinIoLabelPb03),
    row(81, "QIM-LP-Y3E", "QIM-LP-Y3E", "Q-LP-Y3E", 64, Reduced, kPinIoLabelPb03),
    row(82, "QIM-LP-Y2E", "QIM-LP-Y2E", "Q-LP-Y2E", 32, Reduced, kPinIoLabelPb03),
};

// The order is part of the data, because hardLockCode turns the position into the stored size
// code: "No Hard Lock" at 0 gives 0x01, "4K" at 3 gives 0x08 and "All Hard Lock" at 4 gives 0x10.
// Inserting or moving an item changes the code of the items after it.
constexpr std::array<std::string_view, 5> kFullHardLockItems = {
    "No Hard Lock", "1K", "2K", "4K", "All Hard Lock"};
// Without "1K" and "2K" the later items move up, so "All Hard Lock" sits at position 2 and has the
// code 0x04 here, against 0x10 in the full list.
constexpr std::array<std::string_view, 3> kReducedHardLockItems = {
    "No Hard Lock", "4K", "All Hard Lock"};
// Each word stands at the position of its item above, so an index found in one list can be used in
// the other.
constexpr std::array<std::string_view, 5> kFullHardLockWords = {"none", "1k", "2k", "4k", "all"};
constexpr std::array<std::string_view, 3> kReducedHardLockWords = {"none", "4k", "all"};
// These checks compare lengths only. They stop the build when an entry is added to one list and
// not to its partner, but the matching order has to be kept by hand.
static_assert(kFullHardLockWords.size() == kFullHardLockItems.size());
static_assert(kReducedHardLockWords.size() == kReducedHardLockItems.size());
// Every PinIoBox label starts with its pin's five-character name.
constexpr std::size_t kPinNameLength = 5;

}  // namespace

// Undoes the padding of makeModelCode. The result does not identify a row by itself, as "Q-LA-Y2E"
// belongs to both row 2 and row 4.
std::string modelCodeText(const ModelCode& code) {
  std::string text;
  // A code that uses all 11 bytes has no zero byte, and the loop then ends with the array. A code
  // of zeros only gives an empty string.
  for (uint8_t b : code) {
    if (b == 0) break;
    text.push_back(static_cast<char>(b));
  }
  return text;
}

// The views refer to string literals, so they stay valid after the row object is gone.
std::string_view CatalogueRow::romText() const {
  switch (romSizeK) {
    case 16: return "16K";
    case 32: return "32K";
    case 64: return "64K";
    // No table row gets here, since each has 16, 32 or 64. A CatalogueRow built elsewhere with
    // another size gives an empty text.
    default: return "";
  }
}

const CatalogueRow* catalogueRow(int index) {
  // The test has to come before the cast below, which would turn -1 into a huge unsigned index.
  // The upper bound is the constant that also sizes kRows, so index 82 is the last one accepted.
  if (index < 0 || index >= kCatalogueRowCount) return nullptr;
  // The lookup goes by place in the table and does not read the row member, so the two agree only
  // while the entries stand in index order. The pointer refers to the constant table itself: it
  // stays valid for the whole run and must not be deleted.
  return &kRows[static_cast<std::size_t>(index)];
}

// A view of the table, not a copy.
std::span<const CatalogueRow> catalogueRows() { return kRows; }

// SwdProfile and HsoscProfile share the full list. The length is 3 or 5 depending on the profile,
// so a position valid for one profile may be out of range for another.
std::span<const std::string_view> hardLockItems(OptionProfile profile) {
  if (profile == OptionProfile::ReducedProfile) return kReducedHardLockItems;
  return kFullHardLockItems;
}

// The choice must mirror hardLockItems, or a word's index would point at a different item.
std::span<const std::string_view> hardLockWords(OptionProfile profile) {
  if (profile == OptionProfile::ReducedProfile) return kReducedHardLockWords;
  return kFullHardLockWords;
}

// The length counts bytes. The five characters of the pin name are ASCII, so the cut falls just
// before the first multi-byte character of the UTF-8 label. The configuration window's label is
// used: row 21 gives "PA0.0", although its chooser label begins with "PA0.5". The result is a view
// into the label's own characters.
std::string_view pinIoPinName(const CatalogueRow& row) { return row.pinIoLabel.substr(0, kPinNameLength); }

}  // namespace qim
