// SPDX-License-Identifier: Apache-2.0
// The command table and the help texts.
#include <cctype>
#include <cstdio>

#include "cli/Commands.h"
#include "cli/ExportOptions.h"
#include "settings/InstallationSettings.h"

namespace qim::cli {

namespace {

using V = OptionDef::Value;

// Gives the commands that write a file the same '-o' and '--output' spelling, each with its own
// help. V::Required means that the option needs a value once it is given, not that the option must
// be given: parseArgs has no notion of a mandatory option, so the word 'required' in a help text
// has to be enforced by the command.
OptionDef output(const std::string& help) { return {"output", 'o', V::Required, "FILE", help}; }

// Shared by 'export', which takes the whole list, and 'station', which filters it by name. The
// names also serve as the keys of a --settings file, as commandHelp tells the user, so renaming
// one changes both command lines and the settings files. The values reach the command as plain
// text; the choices listed in the help are not checked by the parser.
std::vector<OptionDef> exportOptions() {
  return {
      output("the production file to write (required)"),
      {"settings", 0, V::Required, "FILE", "name=value settings (names as the options below; the options win)"},
      {"model", 0, V::Required, "NAME", "target model as the configuration window lists it (see 'models')"},
      {"read-protect", 0, V::None, "", "read protection (\"读保护\")"},
      {"debug-protect", 0, V::None, "", "debug protection (\"DEBUG保护\")"},
      {"hard-lock", 0, V::Required, "SIZE", "hard lock: off, none, 1K, 2K, 4K, all (the model's list)"},
      {"data-flash", 0, V::Required, "SIZE", "data flash: off, none, 1K, 2K, 4K"},
      {"watchdog-off", 0, V::None, "", "watchdog disabled (\"禁止WDT\")"},
      {"reserve-pin", 0, V::Required, "PIN", "pin kept for its other use: none, the model's IO pin\n(PA0.0, PA0.5, PA0.2, PB0.3) or PC0.1"},
      {"swd", 0, V::Required, "default|pa01", "SWD pins (models with the SWD choice)"},
      {"hsosc", 0, V::Required, "96M|48M", "high-speed oscillator (models with the HSOSC choice)"},
      {"sub-osc", 0, V::Required, "500K|3M", "sub-oscillator"},
      {"voltage", 0, V::Required, "5V|3V", "target supply voltage (default 5V)"},
      {"steps", 0, V::Required, "LIST", "automatic-programming steps, comma-separated:\nblank, erase, user-option, verify"},
      {"user-code", 0, V::Required, "TEXT", "user information code (\"用户信息代码\")"},
      {"user-code-hex", 0, V::None, "", "the user code is hexadecimal bytes (\"16进制\")"},
      {"rolling", 0, V::None, "", "rolling user code (\"滚动\")"},
      {"not-enciphered", 0, V::None, "", "write the image as it is, no password (\"文件不加密\")"},
      {"key", 0, V::Required, "N", "file key 1..254 (default: drawn from the time,\nas the configuration window does)"},
      {"marker-number", 0, V::Required, "N", "number of a not-enciphered file's \"AMC\" line\n(default: drawn from the time)"},
  };
}

// Builds the table that parsing, dispatch and help all draw on. The order of the add calls is the
// order in which toolHelp prints the commands. The fields are filled by position: name, operands,
// summary, description, options, least and greatest operand count, and whether a programmer is
// needed. The two counts are both integers, so swapping them would still compile.
std::vector<Command> buildCommands() {
  std::vector<Command> list;
  // Pairs a definition with the function that carries it out, so a command cannot be listed
  // without one. The definition is taken by value and moved on, as each call passes a temporary.
  auto add = [&](CommandDef def, CommandFunction run) { list.push_back({std::move(def), run}); };

  // ---- programmer ----
  add({"list", "", "show the attached programmers",
       "Lists every attached programmer with its device path, its USB serial number (which --device serial:TEXT "
       "takes; it stays the same when the programmer is plugged in elsewhere) and, when its status record answers, "
       "its model and firmware version. Exit code 3 when none is attached.",
       {}, 0, 0, true},
      cmdList);
  // With both operand counts at 0, 'status x' is refused as "too many operands for 'status': 'x'"
  // before the command runs.
  add({"status", "", "show the programmer's status record",
       "Shows the decoded status record: model, checksum and end address of the stored image, success and failure "
       "totals, the step selection, the key of a held production file, the firmware version and whether a password "
       "is set (never the password itself).",
       {}, 0, 0, true},
      cmdStatus);
  // Exactly one file: without it parseArgs reports "'download' needs FILE", using the operands
  // text as the wording. --user-option belongs to this command and is therefore recognized only
  // after the word 'download'.
  add({"download", "FILE", "download a plain image or a production file",
       "Imports FILE as the main window does (an image in any format the import reads, a raw binary at --base; a "
       "production file's digest is checked first) and downloads it into "
       "the programmer, frame by frame as the programmer asks for them. When the programmer asks for its password "
       "it is taken from --password-file or asked at the terminal without echo. After a plain image the programmer "
       "has no option settings: --user-option sends the option word at once (as the window's chooser does when it "
       "closes), or send it later with 'set-user-option'.",
       {{"user-option", 0, V::Required, "WORD", "option word to send after a plain image (decimal or 0x hex)"}},
       1, 1, true},
      cmdDownload);
  // This --steps takes 'program' where the one in exportOptions takes 'user-option'. The two can
  // differ because an option is looked up in the list of the command being parsed; keep each
  // list's help in line with its own command.
  add({"run", "", "run the automatic sequence on the chip",
       "Starts the programmer's automatic sequence with the steps of its status record (the same boxes the main "
       "window ticks) or with --steps, and waits for its result. Exit code 1 when the sequence fails.",
       {{"steps", 0, V::Required, "LIST", "steps to run, comma-separated: blank, erase, program, verify\n(not while the programmer holds a production file)"}},
       0, 0, true},
      cmdRun);
  // The four single-step commands from here to 'verify' declare no options of their own, so the
  // steps of 'run' do not leak into them: 'erase --steps blank' ends as "unknown option '--steps'
  // for 'erase'".
  add({"blank-check", "", "blank check of the chip", "Runs the blank check alone. Exit code 1 when it fails.", {}, 0, 0, true},
      cmdBlankCheck);
  add({"erase", "", "erase the chip", "Runs the erase step alone. Exit code 1 when it fails.", {}, 0, 0, true}, cmdErase);
  add({"program", "", "program the chip", "Runs the program step alone. Exit code 1 when it fails.", {}, 0, 0, true},
      cmdProgram);
  add({"verify", "", "verify the chip", "Runs the verify step alone. Exit code 1 when it fails.", {}, 0, 0, true},
      cmdVerify);
  add({"checksum", "", "read the chip's checksum", "Reads the checksum of the target chip.", {}, 0, 0, true},
      cmdChecksum);
  // The output option is the same as the one 'export' uses, but here its help names stdout as the
  // default, so leaving it out is a normal call.
  add({"read-chip", "", "read the chip back",
       "Reads the target chip back as hex record lines (each ending in a plain 8-bit sum, as the window's service "
       "mode saves them).",
       {output("file to write the lines to (default: stdout)")}, 0, 0, true},
      cmdReadChip);
  // The image is an operand, while --base, needed for a raw binary, is a global option and so may
  // stand before or after the command word.
  add({"compare", "IMAGE", "compare the chip with an image",
       "Reads the chip back through the programmer and compares it with IMAGE (Intel HEX, ELF, S-records or a raw "
       "binary at --base, read and checked as the download reads it; a production file's image deciphered): every "
       "data byte of the image must be on the chip at its 16-bit offset; the image's gaps are not compared. Unlike "
       "verify, which the programmer runs against the image it holds, this compares the chip with the file on the "
       "PC. Exit code 0 when the chip holds every byte, 1 with the ranges that differ (each with its addresses, "
       "size and first bytes of image and chip). The programmer reads the chip up to the end of the image it "
       "holds; image bytes beyond that count as differing, not read back.",
       {}, 1, 1, true},
      cmdCompare);
  // The file to download is an option and not an operand, since the command's result is the buffer
  // read back. 'read-cache a.hex' is therefore refused for having too many operands.
  add({"read-cache", "", "read the programmer's buffer back",
       "The programmer hands out the key for reading its buffer only at the end of a download, so this command "
       "downloads --download FILE first and then reads the buffer back as hex record lines.",
       {output("file to write the lines to (default: stdout)"),
        {"download", 0, V::Required, "FILE", "image or production file to download first (required)"}},
       0, 0, true},
      cmdReadCache);
  // Both --address and --type are described as required, yet a bare 'eeprom-read' passes the
  // parser without an error. The check for their presence belongs to cmdEepromRead.
  add({"eeprom-read", "", "read a serial EEPROM through the programmer",
       "Reads a 24C02 or 24C04 EEPROM at the given device address as hex record lines.",
       {{"address", 0, V::Required, "ADDR", "device address 0xA0..0xA7 (required)"},
        {"type", 0, V::Required, "TYPE", "24C02 or 24C04 (required)"},
        output("file to write the lines to (default: stdout)")},
       0, 0, true},
      cmdEepromRead);
  // Takes the same address and type as the read, but no output option, because nothing is read
  // back: '-o' after this command is an unknown option.
  add({"eeprom-write", "", "write the serial EEPROM",
       "Sends the EEPROM write command for the given device address and type; what is written is the "
       "programmer's own matter.",
       {{"address", 0, V::Required, "ADDR", "device address 0xA0..0xA7 (required)"},
        {"type", 0, V::Required, "TYPE", "24C02 or 24C04 (required)"}},
       0, 0, true},
      cmdEepromWrite);
  // The alternatives form one operand, and the parser counts it without looking at it. Telling
  // '8M' from '16000', and holding the number to the stated range, is left to cmdCalibrate.
  add({"calibrate", "8M|20M|cancel|KHZ", "calibrate the chip's internal oscillator",
       "8M and 20M send the preset requests, cancel the cancel request, a number the custom request for that "
       "frequency in kHz (14000..20000). The programmer sends no result.",
       {}, 1, 1, true},
      cmdCalibrate);
  // The word is an operand here and the value of --user-option in 'download'. Both arrive as text,
  // so decimal and hexadecimal forms are told apart later, not in the table.
  add({"set-user-option", "WORD", "send the option word after a plain image",
       "Sends the 32-bit option word (decimal or 0x hex) as the user-option chooser does when it closes.", {}, 1, 1,
       true},
      cmdSetUserOption);
  // A plain flag: parseArgs stores an empty string for it, so presence is what has() reports.
  // '--force=yes' is refused because the option takes no value.
  add({"update-firmware", "", "update the programmer's firmware",
       "Sends the firmware this tool carries to the programmer and waits until it has restarted and reports its "
       "version. Nothing is sent when the programmer's firmware is not older, unless --force is given.",
       {{"force", 0, V::None, "", "send the firmware even when the programmer's is not older"}}, 0, 0, true},
      cmdUpdateFirmware);

  {
    // The serial options come first so that they head the help of 'station'; the shared export
    // options follow. Percent signs in these texts need no escaping for printf, since
    // formatOptions copies the help character by character.
    std::vector<OptionDef> options = {
        {"serial-format", 0, V::Required, "FMT",
         "the user code of each chip: text with one %u, %d, %x or %X\n(0 flag and width allowed, %% for %), e.g. SN%06u (required)"},
        {"serial-start", 0, V::Required, "N", "the first serial number of the journal (required)"},
        {"serial-step", 0, V::Required, "S", "from one serial number to the next (default 1)"},
        {"serial-journal", 0, V::Required, "FILE", "the serial journal (required without --database; made when missing)"},
        {"serial-plan", 0, V::Required, "NAME",
         "with --database: the line's serial plan (required; stored on first\nuse, refused when it differs later)"},
        {"count", 0, V::Required, "N",
         "program N chips (N on each programmer with --all or several\n--device), then stop (default: ask for each chip)"},
    };
    // Three export options are left out: the station builds its production files for download and
    // sets each chip's user code itself, so output, user-code and rolling have no place.
    // user-code-hex stays, as it decides how the serial text is read. Of the 20 export options 17
    // remain, which makes 23 with the 6 above. A new option in exportOptions appears here too
    // unless it is added to this condition.
    for (const OptionDef& option : exportOptions())
      if (option.name != "output" && option.name != "user-code" && option.name != "rolling") options.push_back(option);
    // The single operand is the image used for every chip; the number of chips comes from --count,
    // not from repeating the image.
    add({"station", "IMAGE", "program chips with serial numbers from a journal",
         "Runs a production station. For each chip (the operator places it and presses Enter, or --count N chips "
         "one after the other) the next serial number is reserved in the journal (written and synced first), the "
         "production file for IMAGE with that number as its user code is built with the export's settings and "
         "downloaded, and the automatic sequence runs; the number is then marked used (passed) or spoiled. A chip "
         "that fails is spoiled and the station goes on; a programmer or file error stops it (exit code 3 or 2). "
         "Exit code 1 when any chip failed. No number is issued twice: a restart goes on after the highest number "
         "issued, and a number a cut-off run left reserved is marked spoiled and reported. A number that the user "
         "code cannot carry exactly (decimal: the format's prefix and a 32-bit number within 12 characters; with "
         "--user-code-hex: an even count of hex digits, at most 16) stops the station before it is programmed; "
         "the first number and, with --count, the last are checked before anything is programmed. The journal is "
         "locked while the station runs and is refused when it was made for another format, start, step or mode. "
         "The steps must include user-option (the program step); the station sets each chip's user code itself. "
         "With several programmers (--all, or --device more than once) each one takes chips at the same time, each "
         "chip with the next number of the one journal; a programmer that is lost stops alone. Without --count the "
         "operator starts each round, a chip on every programmer, with Enter. With --database the numbers come from "
         "the line's database under --serial-plan NAME (stored on first use, refused when it differs later), shared "
         "by every station of the line; each chip's record goes in with its number's mark. While the database "
         "cannot be reached no further chip is programmed: the station says so and goes on by itself once it "
         "answers; records wait in the local spool (--spool).",
         options, 1, 1, true},
        cmdStation);
  }

  // ---- files ----
  add({"info", "FILE", "describe an image or production file",
       "Shows the format of FILE (Intel HEX, ELF, S-records or raw binary, told by its content) and its kind "
       "(plain image, production file with digest \"AMD\", not enciphered \"AMC\", \"AMT\"), "
       "whether its digest matches, the end address and checksum as the configuration window computes them, and "
       "for a production file the model, option bytes, steps, user code and whether a password is present, read "
       "with the file's key; the image checksum shown is what the programmer reports after the download. Exit code "
       "2, with the download's message naming the line, when the digest does not match or the import refuses "
       "the file.",
       {}, 1, 1, false},
      cmdInfo);
  // The last argument is false, which places the command under the file commands in toolHelp. It
  // takes the export list unfiltered, including the output option that 'station' drops.
  add({"export", "IMAGE", "write a production file",
       "Builds the production file the configuration window exports for the same settings and key: the model is "
       "picked, IMAGE opened (its option record and end address apply), then the options, steps, password (from "
       "--password-file or the settings file's password=; none otherwise) and user code. --key fixes the file key "
       "for reproducible builds. An IMAGE the import refuses is refused with the download's message, and "
       "nothing is written.",
       exportOptions(), 1, 1, false},
      cmdExport);
  // A maximum of -1 switches off the upper limit in parseArgs, while the minimum of 1 still
  // demands an image. The operands keep their order, and that order matters: in 'merge a.hex
  // b.hex' the bytes of b.hex lie over those of a.hex.
  add({"merge", "IMAGE...", "merge images into one",
       "Lays each image (in any format the import reads) over the ones before it, as the configuration window's "
       "merge does, and writes the result "
       "as Intel HEX (-o OUT.hex) or raw binary (-o OUT.bin), by the output's extension. An input the import "
       "refuses stops the merge with the download's message, and nothing is written.",
       {output("OUT.hex or OUT.bin (required)")}, 1, -1, false},
      cmdMerge);
  // No options of its own; the names it prints are the ones that --model expects in 'export' and
  // 'station'.
  add({"models", "", "list the target models", "Lists the catalogue: row, name, model code, flash size, option profile and IO pin.", {}, 0, 0, false},
      cmdModels);
  // The minimum is 0 because --database alone can supply the records. The parser cannot express 'a
  // log or a database', so a call with neither gets past it and has to be handled by cmdReport.
  add({"report", "LOG...", "yield report over production logs",
       "Counts the production logs' records: units (one per automatic sequence; single steps are counted apart), "
       "passes, failures by kind, first-pass yield (passes / units), units per UTC clock hour and the rate over the "
       "hours that had units, and the same per programmer (path and host) and per file digest. Damaged lines and "
       "lines that are no valid record are skipped and listed; the lines after them are still read. Exit code 2 "
       "when a log cannot be read. With --database URI the records in the line's database are counted too (no LOG "
       "needed).",
       {{"since", 0, V::Required, "TIME", "only records at or after TIME (UTC, e.g. 2026-12-15T09:00Z)"},
        {"html", 0, V::Required, "OUT", "also write the report as one self-contained HTML page"}},
       0, -1, false},
      cmdReport);
  // The sources of the records, --log and --database, are global options, so they are not repeated
  // in this list. Several logs work because the parser keeps each value of a repeated option, in
  // the order given.
  add({"serve", "", "serve the line's live dashboard in the browser",
       "Serves one page (http://127.0.0.1:8080/ unless --listen says otherwise) that shows what the line does now: "
       "first-pass yield and units of the current UTC clock hour and day, every station's programmers with their "
       "last result, last failure kind and the time since their last chip, the day's failures by kind, the last 20 "
       "failures, and the yield report's figures and charts; it updates itself as records arrive. The records come "
       "from the production logs (--log FILE, given once per log; their appends are followed, damaged lines "
       "skipped as 'report' skips them) or from the line's database (--database URI; new rows are followed). "
       "/api/v1/report answers what 'report --json' prints over the same records (since=TIME as --since), "
       "/api/v1/live the page's own figures, /api/v1/events one server-sent event per new record. It only reads. "
       "An address other than a loopback one needs --token-file: every request must then carry the token "
       "(Authorization: Bearer TOKEN, or basic authentication with the token as password, as a browser asks for "
       "it); the file must be readable and writable by no one but root and you. Runs until SIGINT, SIGTERM or "
       "SIGHUP (exit code 0); exit code 2 when a log or the database cannot be read or the address cannot be used.",
       {{"listen", 0, V::Required, "ADDRESS:PORT", "where to listen (default 127.0.0.1:8080; port 0: any free one)"},
        {"token-file", 0, V::Required, "FILE", "the token every request must carry (first line of FILE,\n16 printable characters at least); required off loopback"},
        {"lang", 0, V::Required, "en|zh", "the page's first language (default: from the locale, as the\nwindows choose it)"}},
       0, 0, false},
      cmdServe);
  // The action is the first operand, not a command word known to the parser: 'db init URI' yields
  // the operands 'init' and 'URI'. The range of 1 to 2 covers the optional URI, and checking the
  // action's name is up to cmdDatabase.
  add({"db", "init|recover [URI]", "set up the line's database, or recover a gone station's numbers",
       "init creates the line database's schema, or upgrades it, in one transaction (run it again: it changes "
       "nothing); a schema newer than this program knows is refused (exit code 64). recover marks spoiled "
       "(interrupted) the serial numbers left reserved by station runs that are gone (killed, powered off), as "
       "every station's start does. URI is a libpq connection URI or keyword string (or --database); one with a "
       "password is refused: the password comes from PGPASSFILE or ~/.pgpass. Exit code 2 when the database "
       "cannot be reached.",
       {}, 1, 2, false},
      cmdDatabase);
  // The action, the code's name and an optional file make 2 to 3 operands, so 'settings
  // set-service-code' alone is refused for lack of a name. The paths, the code length, the hash
  // scheme and the iteration count are put into the text from the constants and functions the
  // program uses, so the help follows when they change.
  add({"settings", "set-service-code NAME [FILE] | check-service-code NAME [SETTINGS]",
       "store a service code of the main window, hashed; check one",
       "Sets the service code NAME (full, user_option, s3, calibration or configuration: the key service_code_NAME) "
       "in FILE (default " + systemServiceCodesPath() + ", the service codes file that is read with the "
       "settings file beside it, " + std::string(kSystemSettingsPath) + "; a settings file that already holds "
       "codes may be named too). The codes are kept out of the settings file, which the package ships: an upgrade "
       "then never has to ask which settings file to keep. The code is asked "
       "for twice without echo at the terminal; when stdin is not a terminal, the first two lines of stdin are the "
       "two entries, for scripts. It must be exactly " + std::to_string(kServiceCodeLength) + " printable ASCII "
       "characters (case matters), and both entries must agree. The file keeps only a salted PBKDF2-HMAC-SHA256 "
       "hash of the code (" + std::string(kServiceCodeHashScheme) + "$ITERATIONS$SALT$HASH, " +
       std::to_string(kServiceCodeIterations) + " iterations, a fresh random salt); the code itself is never "
       "written, printed or logged. The key's line is replaced in place (a commented-out '#service_code_NAME=' "
       "line too) or appended; every other line stays as it was. The file is replaced in one step and keeps its "
       "permissions (and, run as root, its owner); a missing file is made with mode 0640. Exit code 2 when the "
       "file cannot be read or written (it is then unchanged), 64 when the code is refused. check-service-code "
       "reads a code the same way (once) and says whether it unlocks NAME with the settings the window reads (or "
       "the settings file SETTINGS, with the service codes file beside it): exit code 0 when it does, 1 when it "
       "does not or no code is set.",
       {}, 2, 3, false},
      cmdSettings);
  return list;
}

}  // namespace

const std::vector<Command>& commands() {
  // Built on the first call and kept for the rest of the run, so references into the list stay
  // valid. C++ guarantees that this initialization happens once even when threads call at the same
  // time.
  static const std::vector<Command> list = buildCommands();
  return list;
}

// The list to hand to parseArgs: a copy of each definition plus 'help'. The copies belong to the
// caller, so a change made to them does not reach the table behind commands().
std::vector<CommandDef> commandDefs() {
  std::vector<CommandDef> defs;
  for (const Command& c : commands()) defs.push_back(c.def);
  // 'help' has no function and is therefore not in commands(). A dispatcher must deal with it
  // before looking up the parsed command there, or the lookup finds nothing. The maximum of 1
  // allows 'help run' and refuses 'help run erase'.
  defs.push_back({"help", "[COMMAND]", "show help for the tool or a command", "", {}, 0, 1, false});
  return defs;
}

// Options accepted on both sides of the command word. None has a short form, and --help is absent
// because parseArgs recognizes it before any table lookup; toolHelp adds its line by hand. A name
// reused in a command's own list would hide the global one after that command word.
const std::vector<OptionDef>& globalOptions() {
  // --simulate takes its value only after '=', since otherwise '--simulate list' would swallow the
  // command. Each bare use still stores an empty entry, so '--simulate --simulate=b' gives two
  // entries, the first without a state file. --version parses without a command, because the
  // operand check is skipped when there is none.
  static const std::vector<OptionDef> list = {
      {"simulate", 0, V::OnlyWithEquals, "STATE_FILE",
       "use the built-in virtual programmer; with a state file its\nmemory persists between runs; given N times, N virtual\nprogrammers at sim:0 .. sim:N-1, each with its own state file"},
      {"device", 0, V::Required, "PATH",
       "the programmer to use when several are attached (see 'list'), by\nits path or as serial:TEXT by its USB serial number; given more\nthan once, the command runs on all of them at once"},
      {"all", 0, V::None, "", "run the command on every attached programmer at once"},
      {"base", 0, V::Required, "ADDRESS",
       "where a raw binary image starts (decimal or 0x hex, default 0);\nELF, S-record and Intel HEX images place themselves"},
      {"json", 0, V::None, "", "print one JSON object per command on stdout"},
      {"trace", 0, V::None, "", "print every frame sent and received in hex on stderr\n(password bytes masked)"},
      {"timeout", 0, V::Required, "MS",
       "longest wait for the programmer's next answer (default " + std::to_string(kDefaultAnswerTimeoutMs) + ")"},
      {"password-file", 0, V::Required, "FILE", "programmer password (first line of FILE)"},
      {"log", 0, V::Required, "FILE",
       "production log: one record per sequence or single step on the\nchip, appended and synced before the result is printed"},
      {"database", 0, V::Required, "URI",
       "the line's database (a libpq URI or keyword string, never with a\npassword: use PGPASSFILE or ~/.pgpass): every chip record goes\nthere too; 'station' takes its numbers from it (--serial-plan)"},
      {"spool", 0, V::Required, "FILE",
       "with --database: where records wait while the database cannot be\nreached (default ~/.local/state/qimwriter/spool.jsonl)"},
      {"sim-fault", 0, V::Required, "KIND[@PATH]",
       "for tests only, with --simulate: the virtual programmer (the one\nat PATH, else every one) fails (blank-check, erase, program,\nverify, no-chip, wrong-model, no-answer, bad-status, unplug,\nunplug-download, change-after-verify)"},
      {"sim-latency", 0, V::Required, "MS",
       "with --simulate: the virtual programmers answer each frame after MS\nmilliseconds, as a real one does after about 1 (default 0)"},
      {"sim-kill-at", 0, V::Required, "POINT:N",
       "for tests only, with --simulate: the station kills itself at POINT\nof chip N (before-reserve, after-reserve, mid-download,\nmid-sequence, after-result, before-mark)"},
      {"version", 0, V::None, "", "print the tool's version"},
  };
  return list;
}

std::string toolHelp() {
  std::string h =
      "Usage: qimwriter-cli [OPTIONS] COMMAND [ARGS]\n"
      "\n"
      "Programs QIM microcontrollers through the USB programmer and prepares\n"
      "production files. 'qimwriter-cli help COMMAND' or 'COMMAND --help' tells more.\n"
      "\n"
      "Programmer commands:\n";
  // Appends the rows of one group to h, which it captures by reference, so the two calls below
  // must stand directly after their headings.
  auto list = [&](bool programmer) {
    for (const CommandDef& c : commandDefs()) {
      // 'help' needs no programmer and would land among the file commands; the introduction
      // already mentions it.
      if (c.needsProgrammer != programmer || c.name == "help") continue;
      char line[160];
      // For 'download' the head is 'download FILE', 13 characters, which the format below pads to
      // 28.
      const std::string head = c.name + (c.operands.empty() ? "" : " " + c.operands);
      // The width of 28 is a minimum: the 74-character head of 'settings' is printed whole and
      // pushes its summary to the right. That row takes 136 characters with its newline. snprintf
      // would cut a row at 159 characters and drop the newline with the rest, so a longer operands
      // text or summary needs a larger buffer.
      std::snprintf(line, sizeof line, "  %-28s %s\n", head.c_str(), c.summary.c_str());
      h += line;
    }
  };
  list(true);
  h += "\nFile commands (no programmer needed):\n";
  list(false);
  h += "\nOptions (before or after the command):\n";
  h += formatOptions(globalOptions());
  h += "  -h, --help                  show help\n";
  // These meanings are typed out and not derived from constants, so a change to what a command
  // returns has to be repeated here and in the descriptions above.
  h +=
      "\nExit codes:\n"
      "  0   pass\n"
      "  1   target failure: blank check, erase, program or verify failed, no chip, wrong model\n"
      "  2   file error: unreadable, malformed, digest mismatch, refused by the programmer,\n"
      "      wrong password, output not writable\n"
      "  3   programmer or link error: none found, unplugged, no answer within the timeout\n"
      "  64  usage error (also a step command the programmer's held production file rules out)\n"
      "With several programmers (--all, or --device more than once) the exit code is 0 only\n"
      "when every programmer passed, otherwise the most serious one among them (64, 3, 2, 1).\n";
  return h;
}

// Works from the definition alone, so it also serves the 'help' entry, whose empty description and
// option list simply leave those sections out.
std::string commandHelp(const CommandDef& def) {
  std::string h = "Usage: qimwriter-cli [OPTIONS] " + def.name;
  if (!def.options.empty()) h += " [COMMAND OPTIONS]";
  if (!def.operands.empty()) h += " " + def.operands;
  std::string summary = def.summary;
  // Summaries are stored in lower case and without a full stop to suit the rows of toolHelp; here
  // they become a sentence. The cast to unsigned char is needed because toupper is undefined for
  // negative values, which a plain char can hold.
  if (!summary.empty()) summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
  h += "\n\n" + summary + ".\n";
  if (!def.description.empty()) {
    // Wrap at 78 columns.
    std::string line;
    h += "\n";
    std::string word;
    // The index runs one past the end and supplies a space there, so the last word is flushed by
    // the same code as the others. For 'ab cd' the step at index 5 adds 'cd'.
    for (std::size_t i = 0; i <= def.description.size(); ++i) {
      const char c = i < def.description.size() ? def.description[i] : ' ';
      if (c != ' ') {
        word += c;
        continue;
      }
      // An empty word means consecutive spaces, which collapse into one.
      if (word.empty()) continue;
      // The 1 is the joining space. With 70 characters in the line a word of 7 gives 78 and stays,
      // while one of 8 gives 79 and starts a new line. The test for an empty line keeps a word
      // longer than 78 from causing a blank line first; such a word is printed unbroken.
      if (!line.empty() && line.size() + 1 + word.size() > 78) {
        h += line + "\n";
        line.clear();
      }
      line += (line.empty() ? "" : " ") + word;
      word.clear();
    }
    // The loop writes a line out when the next word does not fit, so the final one is still
    // pending here.
    if (!line.empty()) h += line + "\n";
  }
  if (!def.options.empty()) h += "\nCommand options:\n" + formatOptions(def.options);
  // Chosen by name because these two commands carry the export options and with them --settings.
  // Another command that reuses exportOptions has to be added to this test to get the paragraph.
  if (def.name == "export" || def.name == "station")
    h += "\nA settings file holds name=value lines with the names above (without --),\n"
         "plus password=TEXT; '#' starts a comment line. Flags take yes or no.\n";
  // A handwritten selection of globalOptions: the three --sim- options and --version are not named
  // here, and a new global option does not appear by itself.
  h += "\nGlobal options (--simulate, --device, --all, --base, --json, --trace, --timeout,\n"
       "--password-file, --log, --database, --spool): see 'qimwriter-cli --help'.\n";
  return h;
}

}  // namespace qim::cli
