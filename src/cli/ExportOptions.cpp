// SPDX-License-Identifier: Apache-2.0
#include "cli/ExportOptions.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "cli/Failure.h"
#include "files/HexRecord.h"
#include "files/ProductionFile.h"
#include "text/NumberText.h"

namespace qim::cli {

namespace {

// Turns settings given as text into a checked ExportRequest. readExportSettingsFile fills a map by
// name, and each value carries where it came from, which later picks the exit code and the wording
// of an error. resolveExportRequest reads that map with the model first, because the model's
// option profile decides which of the other values are accepted. Once the values are stored,
// exportRequestProblem judges the request as a whole.
std::string lower(std::string s) {
  // tolower is undefined for a negative char, so bytes above 0x7F go through unsigned char first.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  const std::size_t first = s.find_first_not_of(" \t");
  // Text of blanks alone has no first character to keep. Past this check the search from the end
  // must find one too, so the length below cannot wrap: " a b " has first 1 and last 3, which
  // keeps 3 characters.
  if (first == std::string::npos) return {};
  const std::size_t last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

// Being noreturn, this lets parseYesNo end without a return and keeps the error cases in
// parseInteger from falling into each other.
[[noreturn]] void badValue(const SettingValue& v, const std::string& name, const std::string& why) {
  fail(v.fromFile ? kExitFileError : kExitUsage,
       "bad value '" + v.value + "' for " + name + " (" + v.source + "): " + why);
}

// The words are matched in any letter case, and an empty value is refused like any other unknown
// word.
bool parseYesNo(const SettingValue& v, const std::string& name) {
  const std::string s = lower(v.value);
  if (s == "yes" || s == "true" || s == "on" || s == "1") return true;
  if (s == "no" || s == "false" || s == "off" || s == "0") return false;
  badValue(v, name, "expected yes or no");
}

// Both bounds are inclusive. Callers cast the result to a narrower type, so the range they pass
// must fit that type.
long long parseInteger(const SettingValue& v, const std::string& name, long long min, long long max) {
  const NumberText number = parseNumberText(v.value, min, max);
  switch (number.error) {
    case NumberTextError::None: break;
    case NumberTextError::NotANumber: badValue(v, name, "expected a number");
    case NumberTextError::OutOfRange:
      badValue(v, name, "expected " + std::to_string(min) + ".." + std::to_string(max));
  }
  return number.value;
}

}  // namespace

ExportProblem exportRequestProblem(const ExportRequest& r) {
  // Only the first problem is reported: the target choices, then the password, then the user code.
  // Empty texts pass, since there is no character to refuse.
  if (std::string why = targetChoicesProblem(r.target); !why.empty()) return {ExportProblem::Target, why};
  // The window takes its texts in the 8-bit Chinese code page; this tool
  // holds no code-page table, so it takes printable ASCII only and the
  // bytes match whichever front end wrote the file.
  auto printable = [](const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
      return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) <= 0x7E;
    });
  };
  if (!printable(r.password))
    return {ExportProblem::Password, "the password may hold printable ASCII characters only"};
  if (!printable(r.userCode))
    return {ExportProblem::UserCode, "the user code may hold printable ASCII characters only"};
  return {};
}

// readExportSettingsFile refuses a name that is not in this list, so a new setting has to be added
// here as well as in resolveExportRequest.
const std::vector<std::string>& exportSettingNames() {
  static const std::vector<std::string> names = {
      "model",  "read-protect", "debug-protect", "hard-lock", "data-flash",    "watchdog-off",
      "reserve-pin", "swd",      "hsosc",         "sub-osc",   "voltage",       "steps",
      "password", "user-code",  "user-code-hex", "rolling",   "not-enciphered", "key",
      "marker-number"};
  return names;
}

// These are the names resolveExportRequest reads with parseYesNo; keep the two in step.
bool isExportFlag(const std::string& name) {
  return name == "read-protect" || name == "debug-protect" || name == "watchdog-off" || name == "user-code-hex" ||
         name == "rolling" || name == "not-enciphered";
}

SettingValues readExportSettingsFile(const std::string& path) {
  std::string bytes, error;
  if (!readBoundedFile(path, kMaxSettingsFileBytes, "a settings file", bytes, error))
    fail(kExitFileError, "cannot read the settings file " + path + ": " + error);
  const TextLines file = splitTextLines(bytes);
  const auto& names = exportSettingNames();
  SettingValues values;
  for (std::size_t i = 0; i < file.lines.size(); ++i) {
    const std::string line = trim(file.lines[i]);
    const std::string where = "settings file " + path + " line " + std::to_string(i + 1);
    // The line is already trimmed, so an indented '#' starts a comment too. A '#' further along is
    // kept as part of the value.
    if (line.empty() || line[0] == '#') continue;
    // The first '=' splits the line, so a value may hold more of them: "password=a=b" gives the
    // value "a=b".
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) fail(kExitFileError, where + " is not name=value");
    // Only the name is lowered. The value keeps its case because passwords and user codes need it;
    // the settings that take fixed words lower them when they are read.
    const std::string name = lower(trim(line.substr(0, eq)));
    if (std::find(names.begin(), names.end(), name) == names.end())
      fail(kExitFileError, where + ": unknown setting '" + name + "'");
    // A name given twice keeps its last line, and the source then names that line. An empty value
    // is stored, not skipped.
    values[name] = SettingValue{trim(line.substr(eq + 1)), where, true};
  }
  return values;
}

// Returns the row number stored in the catalogue entry, not its position in the list.
int findModelRow(const std::string& name) {
  const std::string wanted = lower(name);
  for (const CatalogueRow& row : catalogueRows())
    if (lower(std::string(row.name)) == wanted) return row.row;
  return -1;
}

std::string pinIoPinName(int modelRow) {
  // Without a model the pin that can be released is PA0.0, as the
  // configuration window's label says before a model is picked.
  const CatalogueRow* row = catalogueRow(modelRow);
  return row ? std::string(qim::pinIoPinName(*row)) : std::string(kPinIoLabelPa00.substr(0, 5));
}

ExportRequest resolveExportRequest(const SettingValues& values) {
  ExportRequest r;
  TargetChoices& e = r.target;
  // Null means the setting was not given, and the request then keeps its default for it.
  auto get = [&](const std::string& name) -> const SettingValue* {
    auto it = values.find(name);
    return it == values.end() ? nullptr : &it->second;
  };

  if (const SettingValue* v = get("model")) {
    e.modelRow = findModelRow(v->value);
    if (e.modelRow < 0) badValue(*v, "model", "not in the catalogue (see 'qimwriter-cli models')");
  }
  // The row is null when the model row has no catalogue entry, so the name used in the messages
  // below needs its own fallback.
  const CatalogueRow* row = catalogueRow(e.modelRow);
  const OptionProfile profile = targetProfile(e.modelRow);
  const std::string modelName = row ? std::string(row->name) : std::string("the default model");

  if (const SettingValue* v = get("read-protect")) e.readProtect = parseYesNo(*v, "read-protect");
  if (const SettingValue* v = get("debug-protect")) e.debugProtect = parseYesNo(*v, "debug-protect");

  if (const SettingValue* v = get("hard-lock")) {
    const std::string word = lower(v->value);
    if (word != "off") {
      const auto words = hardLockWords(profile);
      std::string offered;
      // The loop runs on after a match because it also collects the words for the error message.
      // The stored position is an index into this profile's own list, so it means nothing without
      // the model.
      for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == word) e.hardLockPosition = static_cast<int>(i);
        offered += (i ? ", " : "") + std::string(words[i]);
      }
      if (!e.hardLockPosition) badValue(*v, "hard-lock", modelName + " offers off, " + offered);
    }
  }

  if (const SettingValue* v = get("data-flash")) {
    static const char* const kWords[] = {"none", "1k", "2k", "4k"};
    const std::string word = lower(v->value);
    // "off" leaves the position unset, while "none" selects position 0. "off" is therefore
    // accepted even for a model without data flash, and the other words are refused there.
    if (word != "off") {
      for (int i = 0; i < 4; ++i)
        if (word == kWords[i]) e.dataFlashPosition = i;
      if (!e.dataFlashPosition) badValue(*v, "data-flash", "expected off, none, 1K, 2K or 4K");
      if (profile == OptionProfile::ReducedProfile) badValue(*v, "data-flash", modelName + " has no data flash");
    }
  }

  if (const SettingValue* v = get("watchdog-off")) e.watchdogDisabled = parseYesNo(*v, "watchdog-off");

  if (const SettingValue* v = get("reserve-pin")) {
    const std::string word = lower(v->value);
    // The accepted pin name depends on the model, so the same value can be right for one model and
    // refused for another.
    const std::string pinIo = pinIoPinName(e.modelRow);
    if (word == "none") {
      e.reservedPin = ReservedPin::None;
    } else if (word == lower(pinIo)) {
      e.reservedPin = ReservedPin::PinIoPin;
    } else if (word == "pc0.1" && profile == OptionProfile::SwdProfile) {
      e.reservedPin = ReservedPin::Pc01;
    } else {
      badValue(*v, "reserve-pin",
               modelName + " offers none, " + pinIo + (profile == OptionProfile::SwdProfile ? ", PC0.1" : ""));
    }
  }

  // swd and hsosc set the same field, swdAlternate. Each is refused outside its own profile, and a
  // model has one profile, so a request cannot carry both.
  if (const SettingValue* v = get("swd")) {
    if (profile != OptionProfile::SwdProfile)
      badValue(*v, "swd", modelName + " has no SWD pin choice" +
                              (profile == OptionProfile::HsoscProfile ? std::string(" (use hsosc)") : std::string()));
    const std::string word = lower(v->value);
    if (word == "default") e.swdAlternate = false;
    else if (word == "pa01") e.swdAlternate = true;
    else badValue(*v, "swd", "expected default or pa01");
  }
  if (const SettingValue* v = get("hsosc")) {
    if (profile != OptionProfile::HsoscProfile) badValue(*v, "hsosc", modelName + " has no HSOSC choice");
    const std::string word = lower(v->value);
    // 96M is the plain choice and 48M the alternate one, matching default and pa01 above.
    if (word == "96m") e.swdAlternate = false;
    else if (word == "48m") e.swdAlternate = true;
    else badValue(*v, "hsosc", "expected 96M or 48M");
  }
  if (const SettingValue* v = get("sub-osc")) {
    if (profile == OptionProfile::ReducedProfile) badValue(*v, "sub-osc", modelName + " has no sub-oscillator choice");
    const std::string word = lower(v->value);
    if (word == "500k") e.subOsc500k = true;
    else if (word == "3m") e.subOsc500k = false;
    else badValue(*v, "sub-osc", "expected 500K or 3M");
  }
  if (const SettingValue* v = get("voltage")) {
    const std::string word = lower(v->value);
    if (word == "5v" || word == "5") e.voltagePosition = 0;
    else if (word == "3v" || word == "3") e.voltagePosition = 1;
    else badValue(*v, "voltage", "expected 5V or 3V");
  }
  if (const SettingValue* v = get("steps")) {
    std::stringstream list(lower(v->value));
    std::string item;
    while (std::getline(list, item, ',')) {
      item = trim(item);
      // "none" adds nothing and clears nothing, so "none,erase" still selects erase. Empty items
      // are skipped, which allows a trailing comma.
      if (item == "none" || item.empty()) continue;
      // Each step sets its own flag, so the order in the list and repeated steps make no
      // difference.
      if (item == "blank" || item == "blank-check") e.autoProgramFlags |= kAutoBlankCheck;
      else if (item == "erase") e.autoProgramFlags |= kAutoErase;
      else if (item == "user-option" || item == "program") e.autoProgramFlags |= kAutoUserOption;
      else if (item == "verify") e.autoProgramFlags |= kAutoVerify;
      else badValue(*v, "steps", "'" + item + "' is not one of blank, erase, user-option, verify");
    }
  }
  // Both texts are taken as written, without lowering or shortening; their characters are checked
  // at the end.
  if (const SettingValue* v = get("password")) r.password = v->value;
  if (const SettingValue* v = get("user-code")) r.userCode = v->value;
  if (const SettingValue* v = get("user-code-hex")) r.userCodeHex = parseYesNo(*v, "user-code-hex");
  if (const SettingValue* v = get("rolling")) e.rollingCode = parseYesNo(*v, "rolling");
  if (const SettingValue* v = get("not-enciphered")) r.notEnciphered = parseYesNo(*v, "not-enciphered");
  if (const SettingValue* v = get("key"))
    r.key = static_cast<uint8_t>(parseInteger(*v, "key", kMinFileKey, kMaxFileKey));
  // The range is checked before the cast, so 65536 is refused instead of wrapping to 0.
  if (const SettingValue* v = get("marker-number"))
    r.markerNumber = static_cast<uint16_t>(parseInteger(*v, "marker-number", 0, 0xFFFF));

  // What only the whole set can tell (printable ASCII texts).
  if (const ExportProblem problem = exportRequestProblem(r); problem.field != ExportProblem::None) {
    const SettingValue* v = get(problem.field == ExportProblem::Password ? "password" : "user-code");
    fail(v && v->fromFile ? kExitFileError : kExitUsage, problem.message);
  }
  return r;
}

}  // namespace qim::cli
