// SPDX-License-Identifier: Apache-2.0
// compare IMAGE: reads the chip back through the programmer and tells
// whether it holds every data byte of the image, as read on the PC by the
// import (any image format, a production file's body deciphered). Unlike
// verify, which the programmer runs against the image it holds itself, this
// compares the chip with the file: a chip that changed after its verify, or
// was programmed from another file, shows up.
#include <algorithm>

#include "cli/Commands.h"
#include "cli/Failure.h"
#include "cli/Gang.h"
#include "files/ImageCompare.h"
#include "files/ImportCheck.h"
#include "text/HexText.h"

namespace qim::cli {

namespace {

// The read-back's progress up to offset `last`, until a line reaches it.
Task<void> readChipUpTo(Programmer& p, Context& ctx, uint32_t last) {
  const auto& lines = p.session().workList();
  co_await p.waitFor(
      [&] {
        if (lines.empty()) return false;
        const std::string& line = lines.back();
        if (line.size() < 7) return false;
        const uint32_t count = hexByteAt(line, 1);
        const uint32_t address = uint32_t(hexByteAt(line, 3)) << 8 | hexByteAt(line, 5);
        ctx.console.progress(int(std::min<uint64_t>(100, (uint64_t(address) + count) * 100 / (uint64_t(last) + 1))));
        return count > 0 && address + count > last;
      },
      "reading the chip");
  ctx.console.progressEnd();
}

std::string addressText(uint32_t address) { return hex8(address) + "H"; }

}  // namespace

int cmdCompare(Context& ctx) {
  const std::string& path = ctx.args.operands.at(0);
  // The image is read and checked once, before any programmer is touched:
  // a file the import refuses is refused here with the same words.
  ImageFile file;
  std::string error;
  if (!readImageFile(path, file, error, ctx.globals.imageRead)) fail(kExitFileError, "cannot read " + path + ": " + error);
  if (const ImportProblem refused = checkImportImage(file)) fail(kExitFileError, path + ": " + refused.detail);
  const OffsetImage image = offsetImageOf(file.text.lines);
  uint32_t highest = 0;
  for (uint32_t offset = 0; offset < 0x10000; ++offset)
    if (image.present[offset]) highest = offset;

  return onEachProgrammer(ctx, "cli", [&](Programmer& p, Context& ctx) -> Task<void> {
    co_await p.connect();
    // The programmer reads up to the end of the image it holds (the whole
    // 64 KiB when it holds none); what lies beyond is not read.
    const uint32_t end = p.session().transfer().endAddress;
    const uint32_t last = end != 0 ? end - 1 : 0xFFFF;
    p.view().resetExchange();
    ctx.console.progressStart("read chip");
    p.session().startReadChip();
    co_await readChipUpTo(p, ctx, last);
    const ChipBytes chip = chipBytesOf(p.session().workList());
    const std::vector<DifferingRange> ranges = differingRanges(image, chip);

    std::size_t differing = 0;
    JsonValue list = JsonValue::array();
    for (const DifferingRange& r : ranges) {
      differing += r.size();
      JsonValue item = JsonValue::object();
      item.set("from", hex8(image.segmentBase + r.first));
      item.set("to", hex8(image.segmentBase + r.last));
      item.set("offset", hex4(uint16_t(r.first)));
      item.set("bytes", r.size());
      item.set("read", r.read);
      item.set("image_byte", hex2(r.imageByte));
      item.set("chip_byte", r.read ? JsonValue(hex2(r.chipByte)) : JsonValue());
      list.push(item);
      ctx.console.result("differs: " + addressText(image.segmentBase + r.first) + " to " +
                         addressText(image.segmentBase + r.last) + " (" + std::to_string(r.size()) +
                         (r.size() == 1 ? " byte" : " bytes") + "): " +
                         (r.read ? "first byte: image " + hex2(r.imageByte) + ", chip " + hex2(r.chipByte)
                                 : std::string("not read back: the programmer reads up to the end of the image it "
                                               "holds")));
    }
    ctx.out.set("image", path);
    ctx.out.set("format", imageFormatId(file.format));
    ctx.out.set("image_bytes", image.count);
    ctx.out.set("differing_bytes", differing);
    ctx.out.set("ranges", list);
    ctx.out.set("match", ranges.empty());
    p.finish();
    if (ranges.empty()) {
      ctx.console.result("the chip holds all " + std::to_string(image.count) + " bytes of " + path + " (" +
                         addressText(image.segmentBase) + " to " + addressText(image.segmentBase + highest) + ")");
      co_return;
    }
    fail(kExitTargetFailure, "the chip differs from " + path + " in " + std::to_string(differing) + " of " +
                                 std::to_string(image.count) + " bytes, in " + std::to_string(ranges.size()) +
                                 (ranges.size() == 1 ? " range" : " ranges"));
  });
}

}  // namespace qim::cli
