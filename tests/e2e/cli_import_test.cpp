// SPDX-License-Identifier: Apache-2.0
// One reading of an image: every tool path that takes an image (info,
// export, merge, download, station) gives the files the import refuses the
// same verdict and the same message naming the line, writes nothing,
// reserves no serial number and sends the programmer nothing beyond the
// status query; and images in one 64 KiB segment work whatever their
// extended-address base.
#include "../image_writers.h"
#include "../import_cases.h"
#include "cli_harness.h"

using namespace clitest;

namespace {

// The frames the tool sent, from its --trace lines on stderr.
std::vector<std::string> sentFrames(const RunResult& r) {
  std::vector<std::string> frames;
  std::size_t at = 0;
  while (at < r.err.size()) {
    const std::size_t end = std::min(r.err.find('\n', at), r.err.size());
    if (r.err.compare(at, 2, "> ") == 0) frames.push_back(r.err.substr(at, end - at));
    at = end + 1;
  }
  return frames;
}

}  // namespace

TEST_F(CliTest, EveryPathRefusesTheSameFilesWithTheSameMessage) {
  write("app.hex", imageText(0x100, 3));
  ASSERT_EQ(sim({"download", "app.hex"}).code, 0);
  const std::string stateBefore = read("programmer.state");
  const std::vector<std::string> statusFrames = sentFrames(sim({"--trace", "status"}));
  ASSERT_FALSE(statusFrames.empty());

  for (const importcases::RefusedImage& c : importcases::refusedImages()) {
    SCOPED_TRACE(c.name);
    const std::string file = c.name + ".hex";
    write(file, c.text);
    const std::string expected = file + ": ";

    const RunResult info = run({"--json", "info", file});
    const RunResult exported = run({"--json", "export", file, "-o", "out.hex", "--key", "7"});
    const RunResult merged = run({"--json", "merge", file, "-o", "merged.hex"});
    const RunResult download = sim({"--json", "--trace", "download", file});
    const RunResult station =
        sim({"--json", "--trace", "station", file, "--model", "QIM-LA-V2J", "--steps", "erase,user-option,verify",
             "--key", "7", "--serial-format", "SN%06u", "--serial-start", "1", "--serial-journal", "line.journal",
             "--count", "1"});
    std::string message;
    for (const RunResult* r : {&info, &exported, &merged, &download, &station}) {
      EXPECT_EQ(r->code, 2) << r->err;
      const Json out = parseOne(*r);
      const std::string error = out["error"].string;
      EXPECT_EQ(error.rfind(expected, 0), 0u) << error;
      EXPECT_NE(error.find(c.mention), std::string::npos) << error;
      if (message.empty()) message = error;
      EXPECT_EQ(error, message) << "every path gives the same message";
    }
    EXPECT_FALSE(std::filesystem::exists(path("out.hex"))) << "export wrote nothing";
    EXPECT_FALSE(std::filesystem::exists(path("merged.hex"))) << "merge wrote nothing";
    EXPECT_TRUE(sentFrames(download).empty()) << "the download touched the programmer for a refused file";
    const std::vector<std::string> stationFrames = sentFrames(station);
    EXPECT_TRUE(stationFrames.empty() || stationFrames == statusFrames) << "the station sent nothing to program";
    EXPECT_FALSE(std::filesystem::exists(path("line.journal"))) << "the station reserved no number";
    EXPECT_EQ(read("programmer.state"), stateBefore);
  }
}

// A merge input that the import refuses stops the merge before anything is
// written, even when the inputs before it were sound.
TEST_F(CliTest, MergeStopsAtTheFirstRefusedInput) {
  write("a.hex", imageText(0x40, 1));
  write("b.hex", importcases::crlf({qim::linearBaseRecordLine(0), qim::dataRecordLine(0, {1}),
                                    qim::linearBaseRecordLine(1), qim::dataRecordLine(0, {2}), qim::kEndRecordLine}));
  const RunResult r = run({"merge", "a.hex", "b.hex", "-o", "m.hex"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("b.hex: line 4: the data at 00010000H lies in another 64 KiB segment than the data at 00000000H"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(std::filesystem::exists(path("m.hex")));
}

// The toolchain may place the flash at a non-zero base: an image whose data
// lies in one 64 KiB segment loads at its 16-bit offsets. info reports the
// same image, export writes the same production file, merge the same image
// and the programmer holds the same bytes as for the image at base 0.
TEST_F(CliTest, OneSegmentAtANonZeroBaseIsTheImageAtItsOffsets) {
  const std::string plain = imageText(0x300, 5);
  write("base0.hex", plain);
  write("based.hex", qim::linearBaseRecordLine(0x0800) + "\r\n" + plain + "\r\n");  // and an empty last line

  const Json info0 = parseOne(run({"--json", "info", "base0.hex"}));
  const Json infoBased = parseOne(run({"--json", "info", "based.hex"}));
  EXPECT_EQ(infoBased["end_address"].string, info0["end_address"].string);
  EXPECT_EQ(infoBased["checksum"].string, info0["checksum"].string);

  ASSERT_EQ(run({"merge", "base0.hex", "-o", "m0.bin"}).code, 0);
  ASSERT_EQ(run({"merge", "based.hex", "-o", "m1.bin"}).code, 0);
  EXPECT_EQ(read("m1.bin"), read("m0.bin"));

  ASSERT_EQ(run({"export", "based.hex", "-o", "prod.hex", "--key", "9", "--steps", "erase,program,verify"}).code, 0);
  write("other.hex", imageText(0x100, 9));
  ASSERT_EQ(sim({"download", "base0.hex"}).code, 0);
  const std::string checksum0 = simJson({"status"})["checksum"].string;
  for (const char* file : {"based.hex", "prod.hex"}) {
    SCOPED_TRACE(file);
    ASSERT_EQ(sim({"download", "other.hex"}).code, 0);
    ASSERT_NE(simJson({"status"})["checksum"].string, checksum0);
    const RunResult r = sim({"download", file});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(simJson({"status"})["checksum"].string, checksum0);
  }
}

// A full 64 KiB image keeps its byte at FFFFH through the merge.
TEST_F(CliTest, MergeCarriesTheByteAtFfffh) {
  std::string text;
  for (uint32_t a = 0; a < 0x10000; a += 16) {
    std::vector<uint8_t> data(16, uint8_t(a >> 8));
    if (a == 0xFFF0) data[15] = 0x83;
    text += qim::dataRecordLine(uint16_t(a), data) + "\r\n";
  }
  write("full.hex", text + ":00000001FF\r\n");
  ASSERT_EQ(run({"merge", "full.hex", "-o", "out.bin"}).code, 0);
  const std::string bin = read("out.bin");
  ASSERT_EQ(bin.size(), 0x10000u);
  EXPECT_EQ(uint8_t(bin[0xFFFF]), 0x83);
  ASSERT_EQ(run({"merge", "full.hex", "-o", "out.hex"}).code, 0);
  EXPECT_NE(read("out.hex").find(":10FFF000" + std::string(30, 'F') + "83"), std::string::npos);
}

// One image as a linker's build gives it, in the four formats the tool
// takes (the file names say nothing: the content decides): each gives the
// same production file for the same key, and each puts the same memory
// into a fresh virtual programmer.
TEST_F(CliTest, TheSameImageInEveryFormatGivesTheSameProductionFileAndMemory) {
  using namespace imagewriters;
  const std::vector<uint8_t> data = pattern(1500, 3);
  const std::vector<Piece> flash = {{0x08000000, data}};
  write("app-hex.img", linkerHexFile(flash));
  write("app-srec.img", sRecordFile(flash));
  write("app-elf.img", elfFile({{1, 0x08000000, 0, data}, {1, 0x20000000, 0, {}, 256}}));
  write("app-bin.img", std::string(data.begin(), data.end()));
  const struct {
    const char* file;
    const char* format;
  } images[] = {{"app-hex.img", "ihex"}, {"app-srec.img", "srec"}, {"app-elf.img", "elf"}, {"app-bin.img", "binary"}};

  std::string production, memory;
  for (const auto& image : images) {
    SCOPED_TRACE(image.file);
    const std::vector<std::string> base = {"--base", "0x08000000"};
    auto with = [&](std::vector<std::string> args) {
      args.insert(args.begin(), base.begin(), base.end());
      return args;
    };
    const RunResult info = run(with({"--json", "info", image.file}));
    ASSERT_EQ(info.code, 0) << info.err;
    EXPECT_EQ(parseOne(info)["format"].string, image.format);

    const std::string out = std::string(image.file) + ".qim";
    const RunResult exported = run(with({"export", image.file, "-o", out, "--model", "QIM-LA-V2J", "--steps",
                                         "erase,user-option,verify", "--key", "42"}));
    ASSERT_EQ(exported.code, 0) << exported.err;
    if (production.empty()) production = read(out);
    EXPECT_EQ(read(out), production) << "the same production file";

    const std::string state = std::string(image.file) + ".state";
    const RunResult download = run(with({"--simulate=" + state, "download", image.file}));
    ASSERT_EQ(download.code, 0) << download.err;
    const RunResult cache = run(with({"--simulate=" + state, "read-cache", "--download", image.file}));
    ASSERT_EQ(cache.code, 0) << cache.err;
    if (memory.empty()) memory = cache.out;
    EXPECT_EQ(cache.out, memory) << "the same memory in the programmer";
  }
  // The programmer holds the image at its offsets in the segment.
  const std::string firstLine = memory.substr(0, memory.find('\n'));
  EXPECT_NE(firstLine.find(qim::hex2(data[0]) + qim::hex2(data[1])), std::string::npos) << firstLine;
}

// Without --base a raw binary starts at 0; the base is taken only by a raw
// binary (an ELF or S-record places itself), and one that is no address is a
// usage error.
TEST_F(CliTest, TheBaseAppliesToARawBinaryOnly) {
  using namespace imagewriters;
  const std::vector<uint8_t> data = pattern(64, 5);
  write("app.bin", std::string(data.begin(), data.end()));
  write("app.srec", sRecordFile({{0x100, data}}));
  const Json plain = parseOne(run({"--json", "info", "app.bin"}));
  const Json based = parseOne(run({"--json", "--base", "0x100", "info", "app.bin"}));
  const Json srec = parseOne(run({"--json", "--base", "0x8000", "info", "app.srec"}));
  EXPECT_EQ(plain["end_address"].string, "003F");
  EXPECT_EQ(based["end_address"].string, "013F");
  EXPECT_EQ(srec["end_address"].string, "013F");
  const RunResult bad = run({"--base", "0x1FFFFFFFF", "info", "app.bin"});
  EXPECT_EQ(bad.code, 64);
  EXPECT_NE(bad.err.find("--base"), std::string::npos) << bad.err;
}
