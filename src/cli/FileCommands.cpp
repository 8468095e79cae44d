// SPDX-License-Identifier: Apache-2.0
// Commands on files alone: info, export, merge, models.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "cli/Commands.h"
#include "cli/ExportBuild.h"
#include "cli/ExportOptions.h"
#include "cli/Failure.h"
#include "cli/PasswordInput.h"
#include "files/AtomicSave.h"
#include "files/FileCipher.h"
#include "files/FileView.h"
#include "files/HexRecord.h"
#include "files/ImportCheck.h"
#include "files/Md5.h"
#include "files/Merge.h"
#include "files/ProductionFile.h"
#include "files/ProductionSettings.h"
#include "text/HexText.h"
#include "text/NumberText.h"
#include "ui/WindowTexts.h"

namespace qim::cli {

// Runs the commands that work on files alone: reporting what an image or production file holds,
// exporting an image as a production file, merging images and listing the model catalogue. Each
// command takes its operands and options from the Context, writes the same findings to ctx.out as
// JSON and to ctx.console as text, and leaves through fail, which throws, on a bad argument or
// file. Export runs in two stages: prepareExport settles settings, image, key and marker, then
// buildExport makes the lines from them. Reading and the import check are shared helpers, so info
// and export refuse an image with the same messages.
long long parseNumber(const std::string& text, long long min, long long max, const std::string& what) {
  const NumberText number = parseNumberText(text, min, max);
  if (!number.ok())
    fail(kExitUsage, "bad " + what + " '" + text + "': expected a number from " + std::to_string(min) + " to " +
                         std::to_string(max));
  return number.value;
}

namespace {

// Reads an image as every path reads it (a raw binary at --base).
ImageFile readImageOrFail(const Context& ctx, const std::string& path, std::string* md5Hex = nullptr) {
  ImageFile file;
  std::string error;
  // md5Hex stays null for callers that need no digest. When it is given, the digest comes out of
  // this same read, so it can't belong to a later state of the file than the lines returned.
  if (!readImageFile(path, file, error, ctx.globals.imageRead, md5Hex))
    fail(kExitFileError, "cannot read " + path + ": " + error);
  return file;
}

// A file the import check refuses fails with its message, naming the line,
// as the download does.
void failIfImportRefuses(const std::string& path, const ImageFile& file) {
  // An ImportProblem converts to true when the file is refused, so an acceptable file falls
  // through without effect.
  if (const ImportProblem refused = checkImportImage(file)) fail(kExitFileError, path + ": " + refused.detail);
}

// These identifiers go into the JSON output, so scripts may depend on them; wording meant for
// people belongs in kindDescription. The switch has no default, which lets a compiler warn when a
// new FileKind is not handled, and the return after it serves a value outside the enumerators.
const char* kindName(FileKind kind) {
  switch (kind) {
    case FileKind::PlainImage: return "plain";
    case FileKind::Digest: return "production";
    case FileKind::PlainMarker: return "production-not-enciphered";
    case FileKind::Amt: return "amt";
  }
  return "plain";
}

const char* kindDescription(FileKind kind) {
  switch (kind) {
    case FileKind::PlainImage: return "plain image";
    case FileKind::Digest: return "production file with digest (\"AMD\")";
    case FileKind::PlainMarker: return "production file, not enciphered (\"AMC\")";
    case FileKind::Amt: return "\"AMT\" file";
  }
  return "";
}

// The body of an enciphered production file as the programmer stores it.
std::vector<std::string> decipheredBody(const std::vector<std::string>& lines, uint8_t key) {
  // One output line for each input line, in the same order, so the result can go to
  // computeFileView just as the original lines would.
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (const std::string& line : lines) out.push_back(decipheredBodyLine(line, key));
  return out;
}

// Lists the names of the set bits in table order and leaves out the cleared ones, so a byte with
// none of them set gives an empty array. cmdInfo holds a second table of the same masks with
// wording for the console; a new option bit has to be added to both.
JsonValue optionBitsJson(uint8_t bits) {
  static const std::pair<uint8_t, const char*> kNames[] = {
      {kOptReadProtect, "read-protect"}, {kOptDebugProtect, "debug-protect"}, {kOptHardLock, "hard-lock"},
      {kOptDataFlash, "data-flash"},     {kOptWatchdogDisabled, "watchdog-off"}, {kOptPinReserve, "pin-reserved"},
      {kOptSwdAlternate, "swd-pa01-or-hsosc-48m"}, {kOptSubOsc500k, "sub-osc-500k"}};
  JsonValue list = JsonValue::array();
  for (const auto& [mask, name] : kNames)
    if (bits & mask) list.push(name);
  return list;
}

// Puts the separator before every name but the first: "blank" and "erase" become "blank, erase".
// An empty list gives "none", so a report line never ends in a blank value.
std::string joinNames(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out.empty() ? "none" : out;
}

// The order here is fixed by the sequence of tests, not by the flags' values. The names are the
// ones the --steps option takes, as buildExport's message lists them, so a report can be typed
// back as a setting.
std::vector<std::string> stepNamesOfFlags(uint8_t flags) {
  std::vector<std::string> names;
  if (flags & kAutoBlankCheck) names.push_back("blank");
  if (flags & kAutoErase) names.push_back("erase");
  if (flags & kAutoUserOption) names.push_back("user-option");
  if (flags & kAutoVerify) names.push_back("verify");
  return names;
}

// The user information code record's payload, decoded.
JsonValue userCodeJson(const std::vector<uint8_t>& payload, std::string& human) {
  // The payload is a mode byte, a prefix length byte, the prefix text and then the code bytes. The
  // raw payload is stored before anything is decoded, so the JSON shows it even when the rest
  // can't be read.
  JsonValue j = JsonValue::object();
  j.set("payload", hexLine(payload));
  // Without both leading bytes there is nothing to decode, and the size() - 2 below would wrap
  // around to a huge unsigned value.
  if (payload.size() < 2) {
    human = hexLine(payload) + " (too short)";
    return j;
  }
  const uint8_t mode = payload[0];
  const bool hexMode = (mode & kUserCodeHexModeBit) != 0;
  // Drops the two top bits, so that flag bits there do not disturb the comparison with the fixed
  // and rolling modes.
  const uint8_t plainMode = mode & 0x3F;
  // The stored length is not relied on: it is cut to the bytes that really follow. A four-byte
  // payload with a stored length of 5 gives min(5, 2) = 2, so both remaining bytes are the prefix,
  // the code is empty and the iterators stay within the payload.
  const std::size_t prefixLength = std::min<std::size_t>(payload[1], payload.size() - 2);
  const std::string prefix(payload.begin() + 2, payload.begin() + 2 + static_cast<long>(prefixLength));
  const std::vector<uint8_t> code(payload.begin() + 2 + static_cast<long>(prefixLength), payload.end());
  const char* modeName = plainMode == kUserCodeRolling ? "rolling" : plainMode == kUserCodeFixed ? "fixed" : "unknown";
  j.set("mode", modeName);
  j.set("hex", hexMode);
  j.set("prefix", prefix);
  j.set("code", hexLine(code));
  human = std::string(modeName) + (hexMode ? ", hexadecimal " : ", ") + (prefix.empty() ? "" : "prefix \"" + prefix + "\" ") +
          "code " + (code.empty() ? "(none)" : hexLine(code));
  // A code that is not hexadecimal is also shown as a number, highest byte first: bytes 01 02 give
  // 1 << 8 | 2 = 258. Four bytes are the limit because a fifth would push the first out of the
  // 32-bit number.
  if (!hexMode && code.size() <= 4) {
    uint32_t number = 0;
    for (uint8_t b : code) number = number << 8 | b;
    j.set("number", number);
    human += " (" + std::to_string(number) + ")";
  }
  return j;
}

}  // namespace

// ---------------------------------------------------------------- info

int cmdInfo(Context& ctx) {
  // The report is written as it is worked out, so whatever was found before a failure has already
  // gone to the console. A digest mismatch, a refused import or an unreadable view stops at once;
  // a malformed QIM record is held back until the end.
  const std::string& path = ctx.args.operands.at(0);
  const ImageFile image = readImageOrFail(ctx, path);
  const TextLines& file = image.text;
  const FileKind kind = detectFileKind(file.lines);
  JsonValue& out = ctx.out;
  out.set("file", path);
  out.set("format", imageFormatId(image.format));
  out.set("kind", kindName(kind));
  ctx.console.result("file:           " + path);
  ctx.console.result(std::string("format:         ") + imageFormatText(image.format));
  ctx.console.result(std::string("kind:           ") + kindDescription(kind));

  // What the import would refuse ends the report, in the download's order:
  // a production file changed since its export, then the import check.
  if (kind == FileKind::Digest) {
    // The digest check is given the final line break as well as the lines, because the split lines
    // alone do not tell whether the file ended with one.
    const bool valid = verifyDigest(file.lines, file.endsWithLineBreak);
    out.set("digest_valid", valid);
    ctx.console.result(std::string("digest:         ") + (valid ? "valid" : "MISMATCH"));
    if (!valid) fail(kExitFileError, path + ": the digest does not match the file: " + quoted(texts::kDigestMismatch));
  }
  failIfImportRefuses(path, image);

  // Remembers a failure that should not cut the report short. Only a malformed QIM record sets it,
  // and the user code is still reported before the fail at the end.
  int exitCode = kExitPass;
  std::string problem;

  const FileView view = computeFileView(file.lines, false);
  if (!view.ok) fail(kExitFileError, path + ": " + view.error);
  out.set("end_address", hex4(view.highestEnd));
  out.set("checksum", hex4(view.checksum));
  ctx.console.result("end address:    " + view.endText);
  ctx.console.result("checksum:       " + view.checksumText);

  // Only the first option record is reported, even when the image holds several, whereas an export
  // works from the whole view.
  if (kind == FileKind::PlainImage && !view.optionRecords.empty()) {
    const uint32_t value = view.optionRecords.front();
    out.set("option_record", hexNumberText(value, 8));
    ctx.console.result("option record:  " + hexNumberText(value, 8) + " (d3 d2 d1 d0)");
  }

  const std::vector<uint8_t> qim = findQimPayload(file.lines);
  // A plain image without a QIM record skips this part altogether. A plain image that has one is
  // decoded like a production file, and a production file without one is reported as having none.
  if (kind != FileKind::PlainImage || !qim.empty()) {
    std::string error;
    // Parsing an empty payload is harmless here: the empty case is tested first below, so its
    // error text is not reported and the file does not count as malformed.
    const auto record = parseQimPayload(qim, &error);
    if (qim.empty()) {
      out.set("qim_record", nullptr);
      ctx.console.result("QIM record:     none");
    } else if (!record) {
      out.set("qim_record_error", error);
      ctx.console.result("QIM record:     malformed (" + error + ")");
      if (exitCode == kExitPass) {
        exitCode = kExitFileError;
        problem = "the QIM record is malformed: " + error;
      }
    } else {
      const ConfigBlock& b = record->configBlock;
      ModelCode code{};
      std::copy(b.begin() + kConfigBlockModelIndex, b.begin() + kConfigBlockModelIndex + kModelCodeLength, code.begin());
      // The block's first four bytes hold the end address, highest byte first: 00 00 7F FF gives
      // 0x00007FFF.
      const uint32_t end = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
      // One byte carries several settings: the voltage under its mask, which pin is reserved, and
      // the reduced-options flag. Each has to be masked out before it is shown.
      const uint8_t supply = b[kSupplyBytePos];
      const std::vector<std::string> steps = stepNamesOfFlags(b[kAutoProgramFlagsPos]);
      JsonValue stepList = JsonValue::array();
      for (const auto& s : steps) stepList.push(s);

      JsonValue q = JsonValue::object();
      q.set("key", record->key);
      q.set("model", modelCodeText(code));
      q.set("config_block", hexLine(b));
      q.set("image_end_address", hexNumberText(end, 8));
      q.set("voltage", supply & kSupplyVoltageMask);
      q.set("reserved_pin_is_pc01", (supply & kSupplyReservedIsPc01) != 0);
      q.set("reduced_options", (supply & kSupplyReducedProfile) != 0);
      q.set("option_bits", hexNumberText(b[kOptionBitsPos], 2));
      q.set("options", optionBitsJson(b[kOptionBitsPos]));
      q.set("hard_lock_bits", hexNumberText(b[kHardLockBitsPos], 2));
      q.set("data_flash_bits", hexNumberText(b[kDataFlashBitsPos], 2));
      q.set("steps", stepList);
      // Only the presence of a password is reported, here and on the console; the password itself
      // must stay out of the output.
      q.set("password_present", record->passwordLength > 0);
      out.set("production", q);

      std::vector<std::string> optionNames;
      for (const auto& [mask, name] : std::initializer_list<std::pair<uint8_t, const char*>>{
               {kOptReadProtect, "read protection"}, {kOptDebugProtect, "debug protection"},
               {kOptHardLock, "hard lock"}, {kOptDataFlash, "data flash"}, {kOptWatchdogDisabled, "watchdog off"},
               {kOptPinReserve, "pin reserved"}, {kOptSwdAlternate, "SWD on PA0.1/2 (HSOSC 48M)"},
               {kOptSubOsc500k, "sub-oscillator 500K"}})
        if (b[kOptionBitsPos] & mask) optionNames.push_back(name);

      ctx.console.result("model:          " + modelCodeText(code));
      ctx.console.result("file key:       " + std::to_string(record->key));
      ctx.console.result("voltage:        " + std::to_string(supply & kSupplyVoltageMask) + "V");
      ctx.console.result("option bytes:   options " + hexNumberText(b[kOptionBitsPos], 2) + ", hard lock " +
                         hexNumberText(b[kHardLockBitsPos], 2) + ", data flash " + hexNumberText(b[kDataFlashBitsPos], 2) +
                         ", supply " + hexNumberText(supply, 2));
      ctx.console.result("options:        " + joinNames(optionNames));
      ctx.console.result("image end:      " + hexNumberText(end, 8));
      ctx.console.result("steps:          " + joinNames(steps));
      ctx.console.result(std::string("password:       ") + (record->passwordLength > 0 ? "present" : "none"));

      // The image as the programmer will hold it after the download.
      if (kind == FileKind::Digest || kind == FileKind::PlainMarker) {
        // The body of a digest file is enciphered, so it is deciphered with the key from its own
        // QIM record before the addresses and checksum are computed; the not-enciphered kind is
        // used as it stands. That makes this checksum differ in meaning from the one printed
        // earlier, which covers the lines as they are in the file.
        const FileView image =
            computeFileView(kind == FileKind::Digest ? decipheredBody(file.lines, record->key) : file.lines, false);
        if (image.ok) {
          out.set("image_end_address", hex4(image.highestEnd));
          out.set("image_checksum", hex4(image.checksum));
          ctx.console.result("image checksum: " + image.checksumText + " (what the programmer reports after the download)");
        }
      }
    }

    // Finds the first tag record carrying the user-code tag. The order of the tests matters:
    // isRecordLine comes first, so the header is read only from lines that are records.
    const auto userCodeLine = std::find_if(file.lines.begin(), file.lines.end(), [](const std::string& line) {
      return isRecordLine(line) && readRecordHeader(line).type == kRecordTag && recordHasTag(line, kTagUserCode);
    });
    if (userCodeLine == file.lines.end()) {
      out.set("user_code", nullptr);
      ctx.console.result("user code:      none");
    } else {
      std::string human;
      out.set("user_code", userCodeJson(tagPayload(*userCodeLine), human));
      ctx.console.result("user code:      " + human);
    }
  }
  // Reaching this line means the import check passed, since failIfImportRefuses would have thrown.
  // It is therefore null even when the QIM record turns out malformed.
  out.set("import_problem", nullptr);
  if (exitCode != kExitPass) fail(exitCode, path + ": " + problem);
  return exitCode;
}

// ---------------------------------------------------------------- export

PreparedExport prepareExport(Context& ctx, const std::string& imagePath) {
  PreparedExport prepared;
  SettingValues& values = prepared.values;
  // The settings file supplies the base and later sources replace its entries one by one: first
  // command-line options, then the password file. Each replacement is marked as not from a file,
  // which later decides between a usage error and a file error.
  if (const auto settingsPath = ctx.args.value("settings")) values = readExportSettingsFile(*settingsPath);
  for (const std::string& name : exportSettingNames()) {
    // A password option is passed over here, so the password can come only from the settings file
    // or from --password-file, and the latter wins.
    if (name == "password" || !ctx.args.has(name)) continue;
    values[name] = SettingValue{isExportFlag(name) ? "yes" : *ctx.args.value(name), "command line", false};
  }
  if (ctx.globals.passwordFile)
    values["password"] = SettingValue{readPasswordFile(*ctx.globals.passwordFile), "--password-file", false};

  prepared.request = resolveExportRequest(values);
  const ExportRequest& request = prepared.request;
  prepared.imagePath = imagePath;
  // One reading: the lines exported and checked and the digest that records
  // name are of the same bytes.
  ImageFile image = readImageOrFail(ctx, imagePath, &prepared.imageMd5);
  failIfImportRefuses(imagePath, image);
  prepared.image = std::move(image.text);
  // Drawn as the window draws them at opening and at export.
  prepared.key = request.key ? *request.key : drawFileKey(timeSeed());
  prepared.marker = request.markerNumber ? *request.markerNumber : drawPlainMarkerNumber(timeSeed());

  // This runs after the image has been read and checked, so an image that can't be used is
  // reported before settings that do not fit.
  if (const ExportProblem problem = exportRequestProblem(request); problem.field != ExportProblem::None)
    fail(kExitUsage, problem.message);
  if (!isValidFileKey(prepared.key)) fail(kExitUsage, "file key " + std::to_string(prepared.key) + " is outside 1..254");
  prepared.view = computeFileView(prepared.image.lines, false);
  if (!prepared.view.ok) fail(kExitFileError, imagePath + ": " + prepared.view.error);
  return prepared;
}

// The user code is a parameter of its own instead of being taken from the request, and prepared is
// left unchanged, so one prepared export can be built again with another code under the same key
// and marker. It needs prepared.image.lines to be intact, so a caller may release them only after
// its last build.
ProductionBuild buildExport(const PreparedExport& prepared, const std::string& userCode) {
  const ExportRequest& request = prepared.request;
  ProductionSettings settings;
  settings.configuration = configurationFor(request.target, prepared.view, prepared.key);
  settings.imageEndsWithLineBreak = prepared.image.endsWithLineBreak;
  settings.password = request.password;
  settings.userCode = userCode;
  settings.userCodeHex = request.userCodeHex;
  settings.notEnciphered = request.notEnciphered;
  settings.plainMarkerNumber = prepared.marker;
  ProductionBuild built = buildProductionFileFrom(settings, prepared.image.lines);

  if (built.userCode.outcome == UserCodeOutcome::OddHexLength) {
    // Like every other bad value: a file error when the settings file gave it.
    const auto it = prepared.values.find("user-code");
    // The exit code follows where the value came from: a bad value typed as an option is a usage
    // error, the same value from the settings file a file error. A setting that is missing from
    // the map counts as a usage error.
    const bool fromFile = it != prepared.values.end() && it->second.fromFile;
    fail(fromFile ? kExitFileError : kExitUsage,
         "the user code needs an even number of hex digits: " + quoted(kUserCodeErrorText));
  }
  if (built.outcome == ProductionBuild::Outcome::NoSteps) {
    const auto it = prepared.values.find("steps");
    const bool fromFile = it != prepared.values.end() && it->second.fromFile;
    fail(fromFile ? kExitFileError : kExitUsage,
         std::string(kNoStepsReason) + "; choose them with --steps (blank, erase, user-option, verify)");
  }
  if (built.outcome == ProductionBuild::Outcome::Refused) fail(kExitFileError, prepared.imagePath + ": " + built.error);
  // Catches each outcome not handled above, so a returned build is always Built and callers need
  // not test it again.
  if (built.outcome != ProductionBuild::Outcome::Built)
    fail(kExitFileError, prepared.imagePath + ": nothing to export (the image has no record lines)");
  return built;
}

int cmdExport(Context& ctx) {
  const std::string& imagePath = ctx.args.operands.at(0);
  const auto output = ctx.args.value("output");
  // Checked before any reading, so a forgotten -o fails at once and not after the image has been
  // processed.
  if (!output || output->empty()) fail(kExitUsage, "'export' needs -o OUT");

  PreparedExport prepared = prepareExport(ctx, imagePath);
  const ExportRequest& request = prepared.request;
  const uint8_t key = prepared.key;
  const ProductionBuild built = buildExport(prepared, request.userCode);
  // The image's lines are in the built file now; they are let go before the
  // file's text is made, so the two never take memory at once.
  std::vector<std::string>().swap(prepared.image.lines);
  std::string error;
  // A production file carries the programmer password: owner-only.
  if (!savePrivateLinesAtomically(*output, built.lines, built.endsWithLineBreak, error))
    fail(kExitFileError, "cannot write " + *output + ": " + error);

  const ConfigBlock& block = built.configBlock;
  const std::string model = modelCodeText(configurationFor(request.target, prepared.view, key).modelCode());
  ctx.out.set("output", *output);
  ctx.out.set("image", imagePath);
  ctx.out.set("key", key);
  ctx.out.set("model", model);
  ctx.out.set("config_block", hexLine(block));
  ctx.out.set("enciphered", !request.notEnciphered);
  // A file that is not enciphered is reported as having no password even when the settings gave
  // one.
  ctx.out.set("password_present", !request.notEnciphered && !request.password.empty());
  ctx.out.set("user_code", built.userCode.outcome == UserCodeOutcome::Record ? JsonValue(hexLine(built.userCode.payload))
                                                                             : JsonValue());
  ctx.out.set("lines", built.lines.size());
  ctx.out.set("first_line", built.lines.front());
  ctx.console.result("wrote " + *output + " (" + std::to_string(built.lines.size()) + " lines, model " + model +
                     ", key " + std::to_string(key) + ", configuration " + hexLine(block) +
                     ")");
  return kExitPass;
}

// ---------------------------------------------------------------- merge

int cmdMerge(Context& ctx) {
  const auto output = ctx.args.value("output");
  if (!output || output->empty()) fail(kExitUsage, "'merge' needs -o OUT.hex or -o OUT.bin");
  std::string extension;
  // A dot counts only when no slash follows it. For "out.d/image" the last dot belongs to the
  // directory, so the extension stays empty and the name is refused below, while "OUT.HEX" is
  // lowered to ".hex" and accepted.
  if (const std::size_t dot = output->rfind('.'); dot != std::string::npos && output->find('/', dot) == std::string::npos) {
    extension = output->substr(dot);
    // The cast to unsigned char is needed because std::tolower has undefined behaviour for
    // negative values, which the bytes of a non-ASCII name can be.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (extension != ".hex" && extension != ".bin")
    fail(kExitUsage, "the merge output must end in .hex (Intel HEX) or .bin (raw binary): " + *output);

  // Collects all inputs in memory, in the order of the operands. The output is written only after
  // the loop, so an input that fails leaves no partly merged file behind.
  MergeImage merged;
  JsonValue inputs = JsonValue::array();
  for (const std::string& path : ctx.args.operands) {
    MergeFileResult result;
    std::string error;
    ImportProblem refused;
    // Two kinds of failure share this return: refused is set when the import check turned the file
    // down and brings its own detail; otherwise error says why reading failed.
    if (!merged.mergeFile(path, result, error, &refused, ctx.globals.imageRead))
      fail(kExitFileError, refused ? path + ": " + refused.detail : "cannot read " + path + ": " + error);
    JsonValue item = JsonValue::object();
    item.set("file", path);
    item.set("data", result.hadData);
    if (result.hadData) {
      item.set("from", hex4(result.lowest));
      // The end is exclusive, so data reaching 0xFFFF ends at 0x10000, which takes five digits;
      // the lowest address fits in four.
      item.set("end", hexDigits(result.end, 5));
      ctx.console.result("merged " + path + ": " + hexNumberText(result.lowest, 4) + " up to " + hexNumberText(result.end, 4) + " (exclusive)");
    } else {
      // A file without data records is not an error: it stays in the inputs list with data false
      // and without an address range.
      ctx.console.note(path + " holds no data records; the merge is unchanged");
    }
    inputs.push(item);
  }

  std::string error;
  const bool saved = extension == ".bin" ? saveBytesAtomically(*output, merged.binary(), error)
                                         : saveLinesAtomically(*output, merged.hexLines(), error);
  if (!saved) fail(kExitFileError, "cannot write " + *output + ": " + error);
  ctx.out.set("inputs", inputs);
  ctx.out.set("output", *output);
  ctx.out.set("format", extension == ".bin" ? "binary" : "intel-hex");
  ctx.out.set("length", merged.length());
  ctx.console.result("wrote " + *output + " (" + std::to_string(merged.length()) + " bytes from 0x0000)");
  return kExitPass;
}

// ---------------------------------------------------------------- models

int cmdModels(Context& ctx) {
  JsonValue list = JsonValue::array();
  for (const CatalogueRow& row : catalogueRows()) {
    // Anything other than the two named profiles is shown as "reduced", so a new OptionProfile
    // value needs its own case here.
    const char* profile = row.profile == OptionProfile::SwdProfile     ? "swd"
                          : row.profile == OptionProfile::HsoscProfile ? "hsosc"
                                                                       : "reduced";
    JsonValue item = JsonValue::object();
    item.set("row", row.row);
    item.set("name", std::string(row.name));
    item.set("code", modelCodeText(row.modelCode));
    item.set("rom", std::string(row.romText()));
    item.set("profile", profile);
    item.set("io_pin", pinIoPinName(row.row));
    list.push(item);
    char line[128];
    // The widths are minimums, so a longer name shifts the columns, and snprintf cuts a line that
    // would overrun the buffer. The temporary strings behind the c_str() pointers live until the
    // call has returned.
    std::snprintf(line, sizeof line, "%2d  %-12s %-10s %-4s %-8s %s", row.row, std::string(row.name).c_str(),
                  modelCodeText(row.modelCode).c_str(), std::string(row.romText()).c_str(), profile,
                  pinIoPinName(row.row).c_str());
    ctx.console.result(line);
  }
  ctx.out.set("models", list);
  return kExitPass;
}

}  // namespace qim::cli
