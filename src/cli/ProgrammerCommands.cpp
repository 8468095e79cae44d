// SPDX-License-Identifier: Apache-2.0
// Commands that talk to a programmer. Each one opens the link, waits for the
// status record (which carries what the window also learns first: start
// word, end address, password, held file), does what the window's button
// does through the session, and waits for the programmer's answers.
#include <algorithm>
#include <cctype>
#include <sstream>
#include <stdexcept>

#include "cli/Commands.h"
#include "cli/Gang.h"
#include "cli/ImageOnce.h"
#include "cli/ProgrammerSteps.h"
#include "cli/Failure.h"
#include "cli/PasswordInput.h"
#include "files/AtomicSave.h"
#include "files/FirmwareImage.h"
#include "files/HexRecord.h"
#include "files/ProcessSafety.h"
#include "files/ProductionFile.h"
#include "link/Calibration.h"
#include "link/HidTransport.h"
#include "text/HexText.h"
#include "ui/WindowTexts.h"

namespace qim::cli {

namespace {

// An empty text stands for "the record carried no version". describeStatus() turns it into an
// empty JSON value or "(not reported)"; the other callers test versionPresent first.
std::string versionText(const StatusSummary& s) {
  if (!s.versionPresent) return {};
  return std::to_string(versionMajor(s.versionMajor)) + "." + std::to_string(versionMinor(s.versionMinor));
}

// Looks only at the two version bytes, so a caller has to test versionPresent first. The qualified
// name is needed: inside qim::cli this one-argument function hides the two-argument one of the
// outer namespace.
bool firmwareOlderThanCarried(const StatusSummary& s) {
  return qim::firmwareOlderThanCarried(s.versionMajor, s.versionMinor);
}

// The carried constants pass through the same versionMajor() and versionMinor() as the reported
// bytes, so this text and versionText() can be set side by side in a message.
std::string carriedVersionText() {
  return std::to_string(versionMajor(uint8_t(kExpectedFirmwareMajor))) + "." +
         std::to_string(versionMinor(uint8_t(kExpectedFirmwareMinor)));
}

// The steps the automatic sequence would run now (the main window's boxes),
// as --steps names them.
std::vector<std::string> selectedSteps(ProgrammerSession& session) {
  // Asks the session's boxes, not the status record, so the answer also reflects setStepBox()
  // calls and, after a download, what the session made of the file. The names come in row order,
  // which callers rely on when they print them.
  std::vector<std::string> names;
  for (int row = 0; row < kStepRows; ++row)
    if (session.stepBoxChecked(row)) names.push_back(stepId(row));
  return names;
}

// No names give an empty array, whereas joined() writes "none" for the same list.
JsonValue toJsonList(const std::vector<std::string>& names) {
  JsonValue list = JsonValue::array();
  for (const auto& n : names) list.push(n);
  return list;
}

// The separator goes in front of every name but the first: "erase" and "verify" give "erase,
// verify".
std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out.empty() ? "none" : out;
}

// Needs connect() to have completed, because lastStatus() is only meaningful once a status record
// has come in. Each fact goes out twice, to the JSON object and as a console line; a change to one
// side usually belongs on the other too.
void describeStatus(Programmer& p, JsonValue& out, Console& console) {
  const StatusSummary& s = p.view().lastStatus();
  ProgrammerSession& session = p.session();
  const std::vector<std::string> steps = selectedSteps(session);
  // The key byte doubles as the kind of the held file: kFileKeyPlain means a plain image or
  // nothing at all, which the record does not tell apart, and any other value is the production
  // file's key.
  const bool production = s.keyByte != kFileKeyPlain;
  const std::string version = versionText(s);

  out.set("programmer", p.path());
  out.set("model", s.model);
  out.set("firmware", version.empty() ? JsonValue() : JsonValue(version));
  // versionPresent is tested first, so a programmer that reports no version gets false here
  // instead of a comparison of bytes that mean nothing.
  out.set("firmware_update_available", s.versionPresent && firmwareOlderThanCarried(s));
  out.set("checksum", hex4(s.checksum));
  out.set("end_address", hex4(s.endAddress));
  out.set("success_total", s.successTotal);
  out.set("failure_total", s.failureTotal);
  out.set("step_bits", hexNumberText(s.stepBits, 2));
  out.set("steps", toJsonList(steps));
  out.set("production_file", production);
  out.set("production_key", production ? JsonValue(s.keyByte) : JsonValue());
  out.set("password_set", s.passwordSet);

  console.result("programmer:     " + p.path());
  console.result("model:          " + (s.model.empty() ? std::string("(none)") : s.model));
  console.result("firmware:       " + (version.empty() ? std::string("(not reported)") : version) +
                 (s.versionPresent && firmwareOlderThanCarried(s) ? " (this tool carries " + carriedVersionText() + ")"
                                                                  : ""));
  console.result("checksum:       " + hex4(s.checksum) + "H");
  console.result("end address:    " + hex4(s.endAddress) + "H");
  console.result("success total:  " + std::to_string(s.successTotal));
  console.result("failure total:  " + std::to_string(s.failureTotal));
  console.result("steps:          " + joined(steps) + " (step bits " + hexNumberText(s.stepBits, 2) + ")");
  console.result(std::string("held file:      ") +
                 (production ? "production file, key " + std::to_string(s.keyByte) : std::string("plain image or none")));
  console.result(std::string("password:       ") + (s.passwordSet ? "set" : "not set"));
}

// Refuses what the window disables while the programmer holds a production
// file: the single steps and the step boxes.
void requireStepsUnlocked(Programmer& p, const std::string& what) {
  // The Program row's box answers for all rows. Call it after connect(): the session learns from
  // the status record which kind of file the programmer holds.
  if (!p.session().stepBoxEnabled(RowProgram))
    fail(kExitUsage, "the programmer holds a production file, which fixes its steps: " + what +
                         " is not available (the main window disables it too); use 'run'");
}

// Parses "blank,erase,program,verify" into step rows.
std::vector<bool> parseRunSteps(const std::string& text) {
  // The result is indexed by row, so the order and repetition of names do not matter:
  // "verify,erase,erase" marks Erase and Verify only. A doubled comma yields an empty item, which
  // is refused as an unknown step; a trailing comma yields no item and is accepted. An empty text
  // leaves every row false for the check at the end.
  std::vector<bool> wanted(kStepRows, false);
  std::stringstream list(text);
  std::string item;
  uint8_t mask = 0;
  while (std::getline(list, item, ',')) {
    // The cast to unsigned char matters: std::tolower is undefined for a negative char, which a
    // non-ASCII byte can be.
    for (char& c : item) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (item == "blank" || item == "blank-check") wanted[RowBlankCheck] = true;
    else if (item == "erase") wanted[RowErase] = true;
    else if (item == "program") wanted[RowProgram] = true;
    else if (item == "verify") wanted[RowVerify] = true;
    else fail(kExitUsage, "unknown step '" + item + "' (steps: blank, erase, program, verify)");
  }
  // The mask is built from the finished table, not while parsing, so that both spellings of the
  // blank check and repeated names end up as one bit per row.
  for (int row = 0; row < kStepRows; ++row)
    if (wanted[row]) mask = static_cast<uint8_t>(mask | kStepBits[row]);
  // Refused before the programmer is touched, by the rule the session applies.
  if (!sequenceHasSteps(mask))
    fail(kExitUsage, std::string(kNoStepsReason) + ": --steps needs at least one of blank, erase, program, verify");
  return wanted;
}

// Ends the command for an image the import refused, as the download tells it.
[[noreturn]] void failRefusedImage(ImageVerdict verdict, const std::string& path, const std::string& detail) {
  // Every refusal ends with kExitFileError and differs only in its text. A digest mismatch uses
  // the window's wording and leaves `detail` out.
  switch (verdict) {
    case ImageVerdict::ReadFailed: fail(kExitFileError, "cannot read " + path + ": " + detail);
    case ImageVerdict::UnsupportedLine: fail(kExitFileError, path + ": " + detail);
    case ImageVerdict::DigestMismatch:
      fail(kExitFileError, path + ": the digest does not match the file: " + quoted(texts::kDigestMismatch));
    case ImageVerdict::Importable: break;
  }
  // Only Importable gets here, which is a mistake of the caller. The throw is required: a
  // [[noreturn]] function that returned would be undefined behaviour.
  throw std::logic_error("an importable image is not refused");
}

}  // namespace

// Downloads one image and answers the password requests that come up on the way. Call it after
// connect(), since the choice of password depends on the reported password length. `path` is taken
// by value because the coroutine outlives the call expression; p, ctx and *once are only referred
// to and must live until the task ends. When it returns, view.downloadDone() holds a value, which
// cmdDownload() reads without asking. Each failure leaves as an exception from fail().
Task<void> downloadFile(Programmer& p, Context& ctx, std::string path, ImageOnce* once) {
  ProgrammerSession& session = p.session();
  TerminalView& view = p.view();
  // Has to come before the import, which starts the exchange: a result left over from an earlier
  // download would end the wait below at once, and the counters below start from 0.
  view.resetExchange();
  session.prepareImport();
  view.setBar(TerminalView::Bar::Download, "download");
  std::string detail;
  // Without a link the import says so first. With once, the file was read
  // (and checked) when it was first asked for.
  const auto imported = once && once->path() == path && session.connected()
                            ? session.importReading(once->reading(), detail)
                                                    : session.importFile(path, detail, ctx.globals.imageRead);
  // Only Started goes on to the wait. The refusals are needed even though cmdDownload() checks its
  // image beforehand, because cmdReadCache() comes here with a file nobody has looked at yet.
  switch (imported) {
    case ProgrammerSession::ImportResult::Started: break;
    case ProgrammerSession::ImportResult::NotConnected: fail(kExitLinkError, "the programmer is not connected");
    case ProgrammerSession::ImportResult::ReadFailed: failRefusedImage(ImageVerdict::ReadFailed, path, detail);
    case ProgrammerSession::ImportResult::UnsupportedLine: failRefusedImage(ImageVerdict::UnsupportedLine, path, detail);
    case ProgrammerSession::ImportResult::DigestMismatch: failRefusedImage(ImageVerdict::DigestMismatch, path, detail);
  }

  const bool fromFile = ctx.globals.passwordFile.has_value();
  // A programmer that reported an empty password takes any; the window's
  // operator would press OK on the empty box.
  bool tryEmpty = !fromFile && session.state().reportedPasswordLength == 0;
  // `answered` and `rejected` remember how far the view's running counts have been dealt with. The
  // wait's condition runs every round, so without them one request would be answered again and
  // again. `prompts` counts typed passwords only, not the empty one.
  int answered = 0, rejected = 0, prompts = 0;
  // Picks the password in a fixed order: the empty one, once, if the programmer reported length 0;
  // else the file; else the terminal. A refused empty password therefore leads to a prompt, as
  // tryEmpty is already false. It runs inside waitFor()'s done(), which adds the time spent there
  // to the deadline, so slow typing does not count as the programmer's silence.
  auto providePassword = [&] {
    std::string password;
    if (tryEmpty) {
      tryEmpty = false;
      ctx.console.note("the programmer asks for a password but has none set: sending an empty one");
    } else if (fromFile) {
      // Read anew for each request, so no copy has to be held between them. An unreadable file
      // fails from within readPasswordFile().
      password = readPasswordFile(*ctx.globals.passwordFile);
    } else {
      // Asking at the terminal blocks the main thread, and with it the loop that several
      // programmers share.
      if (ctx.several)
        fail(kExitUsage, "the programmer asks for its password: with several programmers give --password-file FILE");
      // Checked before asking, so the limit is the number of passwords the operator gets to type;
      // the next request after the last of them ends the command.
      if (prompts >= kMaxPasswordPrompts)
        fail(kExitFileError, "the programmer refused the password " + std::to_string(prompts) + " times: " +
                                 quoted(texts::kPasswordWrongCaption));
      ctx.console.progressEnd();
      auto typed = askPassword("Programmer password: ");
      if (!typed)
        fail(kExitUsage, "the programmer asks for its password and there is no terminal to ask on; give --password-file FILE");
      ++prompts;
      password = *typed;
      // The assignment above made a second copy of the text. This clears the typed one; the other
      // is cleared after sendPassword().
      wipeSecret(*typed);
    }
    session.sendPassword(password);
    // Not kept in memory once sent (the session clears its frame too).
    wipeSecret(password);
  };
  // The condition does the work as well as the test: it handles refusals first, then new requests,
  // then looks for the result. A fail() inside it travels out through waitFor() and ends the
  // download.
  co_await p.waitFor(
      [&] {
        if (view.passwordRejections() > rejected) {
          rejected = view.passwordRejections();
          // A refusal is final with a password file, since the same text would only be sent again.
          // At the terminal the operator gets another try instead.
          if (fromFile)
            fail(kExitFileError, "the programmer refused the password from " + *ctx.globals.passwordFile + ": " +
                                     quoted(texts::kPasswordWrongCaption));
          ctx.console.note("wrong password: " + quoted(texts::kPasswordWrongCaption));
          providePassword();
        }
        if (view.passwordRequests() > answered) {
          answered = view.passwordRequests();
          providePassword();
        }
        return view.downloadDone().has_value();
      },
      "downloading " + path);
  ctx.console.progressEnd();
  view.setBar(TerminalView::Bar::None, {});
  // Records of this invocation name the file by its path and bytes.
  p.fileDownloaded(path);
}

// ---------------------------------------------------------------- list

int cmdList(Context& ctx) {
  // Lists every programmer found, including those that give no status: such an entry carries a
  // "problem" and the command still passes. Only an empty list is a failure.
  JsonValue list = JsonValue::array();
  int count = 0;
  auto describe = [&](Programmer& p, const ProgrammerInfo& info) {
    // Counted before the link is tried, so a busy or silent programmer still counts as attached.
    ++count;
    JsonValue item = JsonValue::object();
    item.set("path", info.path);
    item.set("serial", info.serial.empty() ? JsonValue() : JsonValue(info.serial));
    item.set("description", info.description);
    std::string line = info.path + "  serial " + (info.serial.empty() ? std::string("(none)") : info.serial) + "  " +
                       info.description;
    // Only a Failure is caught, so trouble with one programmer stays in its own entry and the loop
    // goes on to the next; other exceptions end the command.
    try {
      p.run(p.connect());
      const StatusSummary& s = p.view().lastStatus();
      item.set("model", s.model);
      item.set("firmware", s.versionPresent ? JsonValue(versionText(s)) : JsonValue());
      line += "  model " + (s.model.empty() ? std::string("(none)") : s.model) + "  firmware " +
              (s.versionPresent ? versionText(s) : std::string("(not reported)"));
    } catch (const Failure& f) {
      // Both keys are set to null so that an entry has the same fields with or without a status.
      item.set("model", nullptr);
      item.set("firmware", nullptr);
      item.set("problem", f.message);
      line += "  (no status: " + f.message + ")";
    }
    list.push(item);
    ctx.console.result(line);
  };

  if (ctx.globals.simulate) {
    for (std::size_t i = 0; i < ctx.globals.stateFiles.size(); ++i) {
      // A copy of the options that names just this one programmer, as singleTarget() refuses
      // several devices. It is declared before `p` because Programmer keeps a reference to its
      // options, and so must be destroyed after it.
      GlobalOptions one = ctx.globals;
      one.devices = {simPath(int(i))};
      Programmer p(one, ctx.console);
      for (const ProgrammerInfo& info : p.transport().enumerate()) describe(p, info);
      // Called here so that a state file that cannot be saved fails the command; the destructor
      // would only print a note.
      p.finish();
    }
  } else {
    // The list is taken in a block of its own, so the transport used for looking is gone before
    // each Programmer opens one.
    std::vector<ProgrammerInfo> found;
    {
      HidTransport transport;
      found = transport.enumerate();
    }
    // No finish() in this loop: a real programmer has no state file, and the destructor calls it
    // anyway.
    for (const ProgrammerInfo& info : found) {
      GlobalOptions one = ctx.globals;
      one.devices = {info.path};
      Programmer p(one, ctx.console);
      describe(p, info);
    }
  }
  // Set before the check for none, so the JSON output has the empty list and a count of 0 even
  // when the command fails.
  ctx.out.set("programmers", list);
  ctx.out.set("count", count);
  if (count == 0) fail(kExitLinkError, "no programmer attached");
  return kExitPass;
}

// ---------------------------------------------------------------- status

int cmdStatus(Context& ctx) {
  // connect() returns only after the first intact status record, which is all describeStatus()
  // needs; nothing further is asked of the programmer.
  return onEachProgrammer(ctx, "cli", [](Programmer& p, Context& c) -> Task<void> {
    co_await p.connect();
    describeStatus(p, c.out, c.console);
    p.finish();
  });
}

// ---------------------------------------------------------------- download

int cmdDownload(Context& ctx) {
  const std::string& path = ctx.args.operands.at(0);
  // Stays empty when the option is not given, which is different from an option word of 0. It is
  // parsed up front, so a bad number is refused before any link is opened.
  std::optional<uint32_t> word;
  if (const auto text = ctx.args.value("user-option"))
    word = static_cast<uint32_t>(parseNumber(*text, 0, 0xFFFFFFFFLL, "option word"));

  // The image is read and checked before any programmer is touched: a file
  // the import refuses costs no frame, on any programmer.
  ImageOnce image(path, ctx.globals.imageRead);
  std::string detail;
  if (const ImageVerdict verdict = importVerdict(image.reading(), detail); verdict != ImageVerdict::Importable)
    failRefusedImage(verdict, path, detail);
  // All programmers work from the one `image`, captured by reference; this is sound because
  // onEachProgrammer() returns the exit code only when the tasks are over. The inner `ctx` hides
  // the outer one: results belong in the context handed to the task.
  return onEachProgrammer(ctx, "cli", [&path, &image, word](Programmer& p, Context& ctx) -> Task<void> {
    co_await p.connect();
    co_await downloadFile(p, ctx, path, &image);

    TerminalView& view = p.view();
    // Set for certain, as downloadFile() ends normally only once it has a value. It is copied, so
    // later events cannot change what is reported.
    const DownloadDone done = *view.downloadDone();
    const uint16_t checksum = done.checksum, end = done.endAddress;
    const bool plain = done.plainImage;
    ctx.out.set("file", path);
    ctx.out.set("kind", plain ? "plain" : "production");
    ctx.out.set("checksum", hex4(checksum));
    ctx.out.set("end_address", hex4(end));
    ctx.console.result("downloaded " + path + ": checksum " + hex4(checksum) + "H, end address " + hex4(end) + "H");
    if (!plain) {
      // Read after the download, when the session's boxes show the steps the production file
      // fixes, not those selected before it.
      const std::vector<std::string> steps = selectedSteps(p.session());
      ctx.out.set("model", view.model());
      ctx.out.set("steps", toJsonList(steps));
      ctx.console.result("production file for " + view.model() + ", steps " + joined(steps));
    }
    // Four cases: the chooser was asked for and a word was given, so it is sent; asked for without
    // a word, so a note says how to send one; not asked for but given, so it is reported as not
    // sent; neither, and nothing is said.
    if (view.chooserRequested()) {
      if (word) {
        p.session().sendUserOption(*word);
        // The programmer does not answer an option word, so there is nothing to wait for. settle()
        // gives the frame time to be handled before finish() saves the virtual programmer's state,
        // and the message claims only that the word was sent.
        p.settle();
        ctx.out.set("user_option", hexNumberText(*word, 8));
        ctx.console.result("sent the option word " + hexNumberText(*word, 8));
      } else {
        ctx.out.set("user_option", nullptr);
        ctx.console.note("a plain image carries no option settings; send them with 'qimwriter-cli set-user-option WORD'");
      }
    } else if (word) {
      ctx.console.note("--user-option not sent: the production file carries its own options");
    }
    p.finish();
  });
}

// ---------------------------------------------------------------- run and steps

Task<SequenceResult> runSequence(Programmer& p, Context& ctx, JsonValue& out) {
  // Runs the steps whose boxes are checked, so a caller that wants others sets the boxes first. A
  // chip that fails is not an exception here: it comes back as passed == false, and the caller
  // decides on the exit code. Lost links and timeouts do throw, from waitFor().
  ProgrammerSession& session = p.session();
  TerminalView& view = p.view();
  // Copied, not referenced: the totals from before the run are needed after it, when a newer
  // status record may have replaced this one.
  const StatusSummary before = view.lastStatus();
  const std::vector<std::string> steps = selectedSteps(session);
  // Clears the previous run's result, which would otherwise satisfy the wait below before this run
  // has begun.
  view.resetExchange();
  // Refused before anything is recorded or sent.
  if (session.sequenceStart() == ProgrammerSession::SequenceStart::NoSteps)
    fail(kExitUsage, std::string(kNoStepsReason) +
                         (session.stepBoxEnabled(RowProgram) ? "; choose them with --steps blank,erase,program,verify"
                                                             : "; the production file the programmer holds has none"));
  // Must come before startAutoProgram(), so that the recorder is ready for the run's first event.
  // The Programmer keeps a pointer to `out` until the record is made, so the object has to outlive
  // the wait.
  p.beginSequenceRecord(out);
  session.startAutoProgram();
  co_await p.waitFor([&] { return view.autoResult().has_value(); },
                     "running the automatic sequence (" + joined(steps) + ")");

  SequenceResult result;
  // The overall result is the programmer's own verdict, not derived from the steps. It can be a
  // failure with no failed step in the list, in which case failedStepName stays empty and cmdRun()
  // leaves out the "at ..." part.
  const auto [success, total] = *view.autoResult();
  result.passed = success;
  result.steps = view.finishedSteps();
  for (const auto& [row, passed] : result.steps) {
    ctx.console.result(std::string(stepName(row)) + ": " + (passed ? "passed" : "FAILED"));
    // Keeps the first failed step; a later failure does not replace it.
    if (!passed && result.failedRow < 0) {
      result.failedRow = row;
      result.failedStepName = stepName(row);
    }
  }
  // The result carries one total, that of the side that just counted; the other is taken from
  // before the run. From 10 passed and 2 failed, a pass reporting 11 gives 11 and 2, a failure
  // reporting 3 gives 10 and 3.
  result.successTotal = success ? total : before.successTotal;
  result.failureTotal = success ? before.failureTotal : total;
  ctx.console.result(std::string(success ? "programming passed" : "PROGRAMMING FAILED") + " (" +
                     quoted(success ? texts::kResultPassed : texts::kResultFailed) + "); totals: " +
                     std::to_string(result.successTotal) + " passed, " + std::to_string(result.failureTotal) +
                     " failed");
  co_return result;
}

int cmdRun(Context& ctx) {
  // Empty means that --steps was not given and the boxes stay as the session has them. Parsed
  // here, a bad list is refused before any programmer is opened.
  std::optional<std::vector<bool>> wanted;
  if (const auto text = ctx.args.value("steps")) wanted = parseRunSteps(*text);

  return onEachProgrammer(ctx, "cli", [&wanted](Programmer& p, Context& ctx) -> Task<void> {
    co_await p.connect();
    ProgrammerSession& session = p.session();
    if (wanted) {
      requireStepsUnlocked(p, "--steps");
      // Every row is set, not just the named ones: "--steps erase,verify" also unchecks the blank
      // check and programming.
      for (int row = 0; row < kStepRows; ++row) session.setStepBox(row, (*wanted)[row]);
    }
    // Noted before the run, so a run that breaks off still tells what was selected. "steps" is
    // kept for the results, which exist only afterwards.
    const std::vector<std::string> steps = selectedSteps(session);
    ctx.out.set("step_mask", hexNumberText(session.stepMask(), 2));
    ctx.out.set("selected_steps", toJsonList(steps));

    const SequenceResult result = co_await runSequence(p, ctx, ctx.out);
    JsonValue results = JsonValue::array();
    for (const auto& [row, passed] : result.steps) {
      JsonValue item = JsonValue::object();
      item.set("step", stepId(row));
      item.set("result", passed ? "pass" : "fail");
      results.push(item);
    }
    ctx.out.set("steps", results);
    ctx.out.set("success_total", result.successTotal);
    ctx.out.set("failure_total", result.failureTotal);
    const bool success = result.passed;
    const std::string& failedStep = result.failedStepName;
    // Comes before the chip's verdict because fail() throws. A state file that cannot be saved
    // thus ends the command with its own exit code, ahead of the chip's failure.
    p.finish();
    if (!success)
      fail(kExitTargetFailure,
           "programming failed" + (failedStep.empty() ? std::string() : " at " + failedStep) + ": " + quoted(texts::kResultFailed));
  });
}

namespace {

// Shared by the four single-step commands. The lock is checked after connect(), as it depends on
// the held file, and before the record is begun, so a refused step leaves no record. `row` is
// captured by value.
int singleStep(Context& ctx, int row) {
  return onEachProgrammer(ctx, "cli", [row](Programmer& p, Context& ctx) -> Task<void> {
    co_await p.connect();
    requireStepsUnlocked(p, std::string("'") + ctx.args.command + "'");
    TerminalView& view = p.view();
    view.resetExchange();
    p.beginStepRecord(ctx.out, row);
    p.session().runSingleStep(row);
    // Null means that the step has not finished yet, which is not the same as a step that finished
    // and failed. Results of other rows are passed over. The list is searched anew on each call,
    // since it may grow between rounds.
    const auto finished = [&]() -> const std::pair<int, bool>* {
      for (const auto& step : view.finishedSteps())
        if (step.first == row) return &step;
      return nullptr;
    };
    co_await p.waitFor([&] { return finished() != nullptr; }, std::string("running ") + stepName(row));
    const bool passed = finished()->second;
    ctx.out.set("step", stepId(row));
    ctx.console.result(std::string(stepName(row)) + ": " + (passed ? "passed" : "FAILED"));
    p.finish();
    if (!passed) fail(kExitTargetFailure, std::string(stepName(row)) + " failed on the chip");
  });
}

}  // namespace

int cmdBlankCheck(Context& ctx) { return singleStep(ctx, RowBlankCheck); }
int cmdErase(Context& ctx) { return singleStep(ctx, RowErase); }
int cmdProgram(Context& ctx) { return singleStep(ctx, RowProgram); }
int cmdVerify(Context& ctx) { return singleStep(ctx, RowVerify); }

// ---------------------------------------------------------------- checksum

int cmdChecksum(Context& ctx) {
  return onEachProgrammer(ctx, "cli", [](Programmer& p, Context& ctx) -> Task<void> {
    co_await p.connect();
    TerminalView& view = p.view();
    // Without this a checksum from an earlier exchange would count as the answer to the request
    // below.
    view.resetExchange();
    p.session().readChecksum();
    co_await p.waitFor([&] { return view.checksumRead().has_value(); }, "reading the chip's checksum");
    const std::string checksum = hex4(*view.checksumRead());
    ctx.out.set("checksum", checksum);
    ctx.console.result("chip checksum: " + checksum + "H");
    p.finish();
  });
}

// ---------------------------------------------------------------- read-back

namespace {

// Address and count of a read-back line (":" + count + address + ...).
std::pair<uint32_t, uint32_t> lineSpan(const std::string& line) {
  // The address is returned first although the count stands first in the line. ":10012000..." has
  // count 10 at position 1 and address bytes 01 and 20 at positions 3 and 5, so it gives {0x0120,
  // 16}. Addresses are 16 bits wide.
  return {uint32_t(hexByteAt(line, 3)) << 8 | hexByteAt(line, 5), hexByteAt(line, 1)};
}

// Waits for read-back lines up to and including address `last`.
void waitForLinesUpTo(Programmer& p, Console& console, uint32_t last, const std::string& what) {
  // A reference to the session's own list, which grows while the loop runs; a copy would never
  // show a new line. The function drives the loop through p.run(), so it must not be called from
  // inside a task.
  const auto& lines = p.session().workList();
  p.run(p.waitFor(
      [&] {
        if (lines.empty()) return false;
        // Only the newest line is looked at, which takes the lines to arrive in ascending order of
        // address.
        const auto [address, count] = lineSpan(lines.back());
        // With `last` 0xFF, a line of 16 bytes at 0x70 gives (112 + 16) * 100 / 256 = 50 percent.
        // The cap covers a line that runs past `last`, and the 64-bit sum keeps `last` + 1 from
        // wrapping to a zero divisor.
        console.progress(static_cast<int>(std::min<uint64_t>(100, (uint64_t(address) + count) * 100 / (uint64_t(last) + 1))));
        // Done when the line covers `last`: for 0xFF, 16 bytes at 0xF0 reach 0x100. A line without
        // data never ends the wait, whatever its address.
        return count > 0 && address + count > last;
      },
      what));
  console.progressEnd();
}

void writeLines(Context& ctx, const std::vector<std::string>& lines) {
  // The lines go to one place only: the file, or the console and the JSON "lines". With a file the
  // JSON has its name instead, and "line_count" is there either way.
  if (const auto output = ctx.args.value("output")) {
    std::string error;
    if (!saveLinesAtomically(*output, lines, error)) fail(kExitFileError, "cannot write " + *output + ": " + error);
    ctx.out.set("output", *output);
    ctx.console.result("wrote " + std::to_string(lines.size()) + " lines to " + *output);
  } else {
    JsonValue list = JsonValue::array();
    for (const auto& line : lines) {
      list.push(line);
      ctx.console.result(line);
    }
    ctx.out.set("lines", list);
  }
  ctx.out.set("line_count", lines.size());
}

}  // namespace

int cmdReadChip(Context& ctx) {
  Programmer p(ctx.globals, ctx.console);
  p.run(p.connect());
  // The programmer reads up to the end of its stored image (it reports the
  // end one past the last address), or the whole 64 KiB when it holds none.
  const uint32_t end = p.session().transfer().endAddress;
  // A reported end of 0x0800 gives 0x07FF as the last address to wait for; 0 gives 0xFFFF instead
  // of wrapping around.
  const uint32_t last = end != 0 ? end - 1 : 0xFFFF;
  p.view().resetExchange();
  ctx.console.progressStart("read chip");
  p.session().startReadChip();
  waitForLinesUpTo(p, ctx.console, last, "reading the chip");
  writeLines(ctx, p.session().workList());
  p.finish();
  return kExitPass;
}

int cmdReadCache(Context& ctx) {
  // Tested before the Programmer is made, so a missing option costs no link.
  const auto image = ctx.args.value("download");
  if (!image)
    fail(kExitUsage, "the programmer hands out the key for reading its buffer only at the end of a download: "
                     "give --download FILE (downloaded first, then read back)");
  Programmer p(ctx.globals, ctx.console);
  p.run(p.connect());
  // No ImageOnce is passed, so the session reads the file itself and a refused image shows up only
  // here, after connecting.
  p.run(downloadFile(p, ctx, *image));
  TerminalView& view = p.view();
  // Taken between the download and startCacheRead(), while the transfer still shows where the
  // download ended; it is the mark the read has to reach.
  const uint32_t end = p.session().transfer().address;
  view.resetExchange();
  ctx.console.progressStart("read buffer");
  p.session().startCacheRead();
  // One past the last address read so far, or 0 before the first line. It serves the progress bar,
  // the check for a short read and that check's message.
  const auto reached = [&]() -> uint64_t {
    const auto& lines = p.session().workList();
    if (lines.empty()) return 0;
    const auto [address, count] = lineSpan(lines.back());
    return uint64_t(address) + count;
  };
  p.run(p.waitFor(
      [&] {
        // The test keeps a zero end out of the division. With an end of 0x1000, lines up to 0x0400
        // make 1024 * 100 / 4096 = 25 percent.
        if (end != 0) ctx.console.progress(static_cast<int>(std::min<uint64_t>(100, reached() * 100 / end)));
        return view.cacheReadComplete();
      },
      "reading the programmer's buffer"));
  ctx.console.progressEnd();
  // The read also counts as over when the link changed under it; only one
  // that reached its end is a result.
  if (reached() < end)
    fail(kExitLinkError, "the programmer's buffer read stopped at " + hexNumberText(uint32_t(reached()), 4) + " of " +
                             hexNumberText(end, 4));
  ctx.out.set("downloaded", *image);
  writeLines(ctx, p.session().workList());
  p.finish();
  return kExitPass;
}

namespace {

// --address 0xA0..0xA7 and --type 24C02 / 24C04 as the window's two boxes.
void chooseEeprom(Context& ctx, ProgrammerSession& session, uint32_t& bytes) {
  // Checks both options and leaves the choice in the session, where readEeprom() and writeEeprom()
  // find it. Both commands call it before connect(), so bad options are refused without opening
  // the link.
  const auto address = ctx.args.value("address");
  const auto type = ctx.args.value("type");
  if (!address || !type) fail(kExitUsage, "'" + ctx.args.command + "' needs --address 0xA0..0xA7 and --type 24C02|24C04");
  const long long a = parseNumber(*address, 0xA0, 0xA7, "EEPROM address");
  std::string t = *type;
  // Makes "24c04" as good as "24C04"; the error message quotes the text as it was typed.
  for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  int typeIndex = -1;
  if (t == "24C02") typeIndex = 0;
  if (t == "24C04") typeIndex = 1;
  if (typeIndex < 0) fail(kExitUsage, "bad EEPROM type '" + *type + "': expected 24C02 or 24C04");
  // The session wants a position in the window's list, not the address: 0xA3 becomes 3.
  // parseNumber() has already limited the value to 0xA0..0xA7.
  session.setEepromAddressIndex(static_cast<int>(a - 0xA0));
  session.setEepromTypeIndex(typeIndex);
  // The sizes of the two parts, 4 Kbit and 2 Kbit, in bytes. cmdEepromRead() waits for the last of
  // them; cmdEepromWrite() has no use for the number.
  bytes = typeIndex == 1 ? 512 : 256;
  ctx.out.set("address", hexNumberText(static_cast<uint32_t>(a), 2));
  ctx.out.set("type", t);
}

}  // namespace

int cmdEepromRead(Context& ctx) {
  Programmer p(ctx.globals, ctx.console);
  uint32_t bytes = 0;
  chooseEeprom(ctx, p.session(), bytes);
  p.run(p.connect());
  p.view().resetExchange();
  ctx.console.progressStart("read EEPROM");
  p.session().readEeprom();
  // The last address is one less than the size: 0xFF for a 24C02, 0x1FF for a 24C04.
  waitForLinesUpTo(p, ctx.console, bytes - 1, "reading the EEPROM");
  writeLines(ctx, p.session().workList());
  p.finish();
  return kExitPass;
}

int cmdEepromWrite(Context& ctx) {
  Programmer p(ctx.globals, ctx.console);
  uint32_t bytes = 0;
  chooseEeprom(ctx, p.session(), bytes);
  p.run(p.connect());
  // No answer is waited for, so the command can only say that the request was sent; settle() takes
  // the place of waitFor().
  p.session().writeEeprom();
  p.settle();
  ctx.console.result("sent the EEPROM write command (parameter " + hexNumberText(uint32_t(p.session().eepromParameter()), 3) +
                     ")");
  p.finish();
  return kExitPass;
}

// ---------------------------------------------------------------- calibrate, option word

int cmdCalibrate(Context& ctx) {
  std::string what = ctx.args.operands.at(0);
  // The lower-case copy is for matching the names; `what` keeps the operator's spelling for the
  // messages.
  std::string word = what;
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Empty means that a frequency was typed. At that point it is known to be one to five digits,
  // but the range is left to calibrateCustom(): "99999" passes here and is refused after
  // connecting.
  std::optional<int32_t> preset;
  if (word == "8m") preset = kCalibratePreset8M;
  else if (word == "20m") preset = kCalibratePreset20M;
  else if (word == "cancel") preset = kCalibrateCancel;
  else if (what.empty() || what.size() > 5 || !std::all_of(what.begin(), what.end(), [](char c) { return c >= '0' && c <= '9'; }))
    fail(kExitUsage, "calibrate takes 8M, 20M, cancel or a frequency in kHz (14000..20000), not '" + what + "'");

  Programmer p(ctx.globals, ctx.console);
  p.run(p.connect());
  // Tests whether a preset was chosen, not its value, so one equal to 0 would still be sent.
  if (preset) {
    p.session().calibratePreset(*preset);
    ctx.out.set("parameter", *preset);
  } else if (!p.session().calibrateCustom(what)) {
    fail(kExitUsage, "the frequency must lie between 14000 and 20000 kHz: " + quoted(texts::kFrequencyOutOfRange));
  } else {
    // Cannot throw: the check at the top let through one to five digits only, which fit an int.
    ctx.out.set("frequency_khz", std::stoi(what));
  }
  p.settle();
  ctx.console.result("sent the calibration request (" + what + ")");
  p.finish();
  return kExitPass;
}

int cmdSetUserOption(Context& ctx) {
  // Parsed before the Programmer is made, so a bad number never reaches a link. The upper bound is
  // the largest 32-bit value, so the cast loses nothing.
  const uint32_t word = static_cast<uint32_t>(parseNumber(ctx.args.operands.at(0), 0, 0xFFFFFFFFLL, "option word"));
  Programmer p(ctx.globals, ctx.console);
  p.run(p.connect());
  p.session().sendUserOption(word);
  p.settle();
  ctx.out.set("user_option", hexNumberText(word, 8));
  ctx.console.result("sent the option word " + hexNumberText(word, 8));
  p.finish();
  return kExitPass;
}

// ---------------------------------------------------------------- firmware update

int cmdUpdateFirmware(Context& ctx) {
  Programmer p(ctx.globals, ctx.console);
  p.run(p.connect());
  TerminalView& view = p.view();
  ProgrammerSession& session = p.session();
  // A copy, because the status record that arrives after the restart takes the place of this one
  // in the view.
  const StatusSummary before = view.lastStatus();
  ctx.out.set("previous_firmware", before.versionPresent ? JsonValue(versionText(before)) : JsonValue());
  ctx.out.set("carried_firmware", carriedVersionText());
  // Skips the update only if a version was reported and it is not older than the carried one. A
  // programmer that reports none is updated without --force. Skipping counts as a pass.
  if (before.versionPresent && !firmwareOlderThanCarried(before) && !ctx.args.has("force")) {
    ctx.out.set("updated", false);
    ctx.console.result("the programmer runs firmware " + versionText(before) + ", not older than the carried " +
                       carriedVersionText() + "; nothing sent (--force sends it anyway)");
    p.finish();
    return kExitPass;
  }

  // The starting points for the wait below, taken before anything is sent: it looks for counts
  // that have grown, so the status record from connect() is not mistaken for the one after the
  // restart.
  const uint64_t statusBefore = view.statusCount();
  const uint64_t endsBefore = view.endFramesSent();
  view.resetExchange();
  view.setBar(TerminalView::Bar::Download, "firmware");
  session.startFirmwareUpdate();
  // The programmer restarts into the new firmware after the end frame: it
  // leaves the bus and comes back, and the session reconnects and asks for
  // its status.
  const auto endSent = [&] { return view.endFramesSent() > endsBefore; };
  // All three must hold: the end frame is out, the link is up and a new status record has come.
  // With endSent as linkMayDrop, a link lost before the end frame fails at once, while one lost
  // after it is waited out. The answer timeout still applies, so a programmer that never comes
  // back ends the command.
  p.run(p.waitFor([&] { return endSent() && session.connected() && view.statusCount() > statusBefore; },
                  "updating the programmer's firmware", endSent));
  ctx.console.progressEnd();
  const StatusSummary& after = view.lastStatus();
  ctx.out.set("updated", true);
  ctx.out.set("firmware", after.versionPresent ? JsonValue(versionText(after)) : JsonValue());
  ctx.console.result("firmware updated; the programmer now reports " +
                     (after.versionPresent ? versionText(after) : std::string("no version")));
  p.finish();
  return kExitPass;
}

}  // namespace qim::cli
