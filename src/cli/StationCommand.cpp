// SPDX-License-Identifier: Apache-2.0
// The production station: the tool's front for the station engine
// (production/StationEngine.h), which holds the rules: one serial number per
// chip, reserved before anything is programmed under it and marked used or
// spoiled afterwards.
//
// This front checks what the station issues before anything is written (the
// image is checked as the download checks it, and the first chip's
// production file built once, before the numbers' store is opened: an image
// that would be refused burns no number), opens the store (the serial
// journal, or with --database the line's shared database), and wires the
// engine to its programmers: each chip's production file is built in memory
// and downloaded, and the automatic sequence runs. It
// shows the engine's events as result lines, notes and JSON, and maps how
// each programmer's run ended to the exit codes. Each chip's log record names
// the image and the settings its production file was built from.
//
// SIGINT, SIGTERM and SIGHUP, and a standard output that can no longer be
// written, are the stops this front asks the engine for: a chip whose
// sequence runs is finished and marked; a number reserved but not yet
// programmed is marked spoiled.
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>

#include "cli/Commands.h"
#include "cli/ExportBuild.h"
#include "cli/Failure.h"
#include "cli/Gang.h"
#include "cli/ImageOnce.h"
#include "cli/ProgrammerSteps.h"
#include "cli/StopSignals.h"
#include "devices/ConfigState.h"
#include "files/ImageReading.h"
#include "files/ImportCheck.h"
#include "production/ChipRecord.h"
#include "production/SerialJournal.h"
#include "production/SerialPlan.h"
#include "production/SerialStore.h"
#include "production/StationEngine.h"
#include "production/StationNumbers.h"
#include "store/LineStore.h"

namespace qim::cli {

namespace {

// A chip's production file as the download reads it: its bytes, as a file
// would hold them, read as a file is. It never goes to disk (it carries the
// enciphered password, and a killed station would leave it behind).
ImageReading readBuiltFile(const ProductionBuild& built, const std::string& name, const ImageReadOptions& options) {
  std::string bytes;
  for (std::size_t i = 0; i < built.lines.size(); ++i) {
    bytes += built.lines[i];
    if (i + 1 < built.lines.size() || built.endsWithLineBreak) bytes += "\r\n";
  }
  return readImageBytesForImport(name, bytes, options);
}

std::string builtFileName(uint64_t serial) { return "production file for serial " + std::to_string(serial); }

// The hidden test option: the process ends at once, as a kill or a power
// loss would end it.
void killPoint(const GlobalOptions& g, const char* point, int chip) {
  if (g.simKillChip == chip && g.simKillPoint == point) ::kill(::getpid(), SIGKILL);
}

JsonValue serialList(const std::vector<uint64_t>& numbers) {
  JsonValue list = JsonValue::array();
  for (uint64_t n : numbers) list.push(n);
  return list;
}

std::string numberList(const std::vector<uint64_t>& numbers) {
  std::string out;
  for (uint64_t n : numbers) out += (out.empty() ? "" : ", ") + std::to_string(n);
  return out;
}

uint64_t serialOption(Context& ctx, const char* name, long long min) {
  const auto text = ctx.args.value(name);
  if (!text) fail(kExitUsage, std::string("'station' needs --") + name);
  return uint64_t(parseNumber(*text, min, (long long)kMaxSerialNumber, std::string("--") + name));
}

// What each chip's record says its production file was built from: the
// image as given, the digest of its bytes, and every export setting given
// (the settings file's and the command line's, which win) with the key and
// marker number as drawn when they were not given. The password is the one
// setting left out: records carry no secret.
SourceImage sourceImage(const PreparedExport& prepared) {
  std::map<std::string, std::string> settings;
  for (const auto& [name, value] : prepared.values)
    if (name != "password") settings[name] = value.value;
  settings["key"] = std::to_string(prepared.key);
  // The marker number goes into a file that is not enciphered only.
  if (prepared.request.notEnciphered || settings.count("marker-number"))
    settings["marker-number"] = std::to_string(prepared.marker);
  return {prepared.imagePath, prepared.imageMd5, {settings.begin(), settings.end()}};
}

// Most chips one run programs with --count.
constexpr long long kMaxStationCount = 1000000;

// One line the operator types on stdin, read without stdio's buffer so that
// a stop signal (stopFd readable) ends the wait too. False at the end of
// input or on a stop signal.
bool readOperatorLine(int stopFd, std::string& line) {
  line.clear();
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {stopFd, POLLIN, 0}};
    const int ready = ::poll(fds, stopFd >= 0 ? 2 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (stopFd >= 0 && (fds[1].revents & POLLIN)) return false;
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return !line.empty();
    if (c == '\n') return true;
    line += c;
  }
}

// The operator's rounds without --count: every programmer still taking
// chips arrives and waits; the last one to arrive asks the operator (the
// others are idle then, so the prompt holds nobody up) and opens the round
// for all of them, or stops them all.
struct RoundGate {
  int active = 0;   // programmers still taking chips
  int arrived = 0;  // of them, waiting for this round
  uint64_t round = 0;
  bool stop = false;
  std::function<bool()> ask;  // false: the operator stops

  // Returns the round waited for; it is open once `round` differs.
  uint64_t arrive(EventLoop& loop) {
    const uint64_t waitingFor = round;
    ++arrived;
    openIfAllHere(loop);
    return waitingFor;
  }
  // A programmer that takes no more chips.
  void leave(EventLoop& loop) {
    --active;
    openIfAllHere(loop);
  }

 private:
  void openIfAllHere(EventLoop& loop) {
    if (stop || arrived == 0 || arrived < active) return;
    arrived = 0;
    stop = !ask();
    ++round;
    loop.post([] {});  // wakes the waiting programmers' round
  }
};

// What the station's programmers share on the tool's side.
struct StationShared {
  const GlobalOptions& g;
  const PreparedExport& prepared;
  const SourceImage& source;
  StopSignals& stopSignals;
  std::function<void()> noteStop;  // says once that a stop signal came
  RoundGate& gate;
  LineStore* line;  // the line's database, with --database
};

// One programmer as the engine drives it, and its events as the tool shows
// them: result lines, notes and the JSON list of its chips.
class StationFront : public StationProgrammer, public StationEvents {
 public:
  StationFront(StationShared& shared, Programmer& p, Context& ctx) : shared_(shared), p_(p), ctx_(ctx) {
    if (!shared_.g.simKillPoint.empty())
      p_.view().setProgressHook([this](bool step) {
        TerminalView& view = p_.view();
        if (!step && phase_ == Phase::Download && !view.downloadDone()) killPoint(shared_.g, "mid-download", chip_);
        if (step && phase_ == Phase::Sequence && !view.autoResult()) killPoint(shared_.g, "mid-sequence", chip_);
      });
  }
  // The hook refers to this object: it goes with it.
  ~StationFront() override { p_.view().setProgressHook({}); }
  StationFront(const StationFront&) = delete;
  StationFront& operator=(const StationFront&) = delete;

  const JsonValue& chips() const { return chips_; }

  Task<bool> chipPlaced() override {
    RoundGate& gate = shared_.gate;
    const uint64_t round = gate.arrive(p_.loop());
    while (gate.round == round) co_await p_.loop().nextRound(EventLoop::Clock::now() + std::chrono::hours(1));
    co_return !gate.stop;
  }

  Task<StationStep> download(const StationChip& chip) override {
    std::optional<StationStep> refused;
    try {
      const ProductionBuild built = buildExport(shared_.prepared, chip.userCode);
      ImageOnce image(readBuiltFile(built, builtFileName(chip.serial), ctx_.globals.imageRead));
      p_.setSourceImage(shared_.source);
      phase_ = Phase::Download;
      co_await downloadFile(p_, ctx_, image.path(), &image);
    } catch (const Failure& f) {
      refused = stepOf(f);
    }
    phase_ = Phase::Other;
    co_return refused ? std::move(*refused) : StationStep::done();
  }

  Task<StationStep> runSequence(const StationChip&) override {
    StationStep outcome;
    try {
      phase_ = Phase::Sequence;
      const SequenceResult result = co_await cli::runSequence(p_, ctx_, item_);
      if (!result.passed)
        outcome = StationStep::failed(result.failedRow >= 0 ? chipFailureId(stepFailure(result.failedRow)) : "failed");
    } catch (const Failure& f) {
      outcome = stepOf(f);
    }
    phase_ = Phase::Other;
    co_return outcome;
  }

  // With the database the chip's record goes in with its number's mark.
  std::optional<ChipRecord> takeRecord() override { return shared_.line ? p_.takeRecord() : std::nullopt; }

  Task<void> pause(std::chrono::milliseconds period) override {
    co_await p_.loop().nextRound(EventLoop::Clock::now() + period);
  }

  StationStopRequest stopRequest() override {
    if (const int signal = shared_.stopSignals.received()) {
      shared_.noteStop();
      return {StationStop::Signal, std::string("stopped by ") + StopSignals::name(signal)};
    }
    if (ctx_.console.outputFailed()) return {StationStop::OutputFailed, ctx_.console.outputProblem()};
    return {};
  }

  void reached(Point point, int chipIndex) override {
    chip_ = chipIndex;
    const char* name = "before-mark";
    switch (point) {
      case Point::BeforeReserve: name = "before-reserve"; break;
      case Point::AfterReserve: name = "after-reserve"; break;
      case Point::AfterResult: name = "after-result"; break;
      case Point::BeforeMark: break;
    }
    killPoint(shared_.g, name, chipIndex);
  }

  void numberReserved(const StationChip& chip) override {
    ctx_.console.result("chip " + std::to_string(chip.index) + ": serial number " + std::to_string(chip.serial) +
                        " (" + chip.userCode + ")");
    item_ = JsonValue::object();
    item_.set("serial", chip.serial);
    item_.set("user_code", chip.userCode);
    p_.setSerial(chip.serial);
  }

  void chipFinished(const StationChip& chip, bool passed, const std::string& reason, bool deferred) override {
    const std::string name = "chip " + std::to_string(chip.index);
    if (deferred) {
      item_.set("spooled", true);
      ctx_.console.note(name + ": the database cannot be reached; its record is kept in " + shared_.line->spoolPath() +
                        " until it answers");
    }
    item_.set("result", passed ? "pass" : "fail");
    if (!passed) item_.set("reason", reason);
    chips_.push(item_);
    ctx_.console.result(name + ": " + chip.userCode + (passed ? " programmed" : " SPOILED (" + reason + ")"));
  }

  void storeUnreachable(const std::string& why) override {
    ctx_.console.note("the database cannot be reached (" + why + "): no further chip is programmed until it answers");
  }

  void storeAnswers(bool afterWaiting) override {
    if (afterWaiting) ctx_.console.note("the database answers again: the station goes on");
    if (shared_.line)
      for (const std::string& note : shared_.line->takeNotes()) ctx_.console.note(note);
  }

 private:
  // A failure of the build, the download or the sequence: a chip's refusal
  // spoils its number; anything else stops this programmer too.
  StationStep stepOf(const Failure& f) {
    if (f.code == kExitTargetFailure) {
      const ChipFailure refusal = p_.view().chipRefusal();
      ctx_.console.note(f.message);
      return StationStep::failed(refusal != ChipFailure::None ? chipFailureId(refusal) : "failed");
    }
    const StationStep::Cause cause = p_.logFailed()             ? StationStep::Cause::Log
                                     : f.code == kExitLinkError ? StationStep::Cause::Link
                                                                : StationStep::Cause::File;
    return StationStep::broken(cause, f.message, f.code);
  }

  StationShared& shared_;
  Programmer& p_;
  Context& ctx_;
  enum class Phase { Other, Download, Sequence } phase_ = Phase::Other;
  int chip_ = 0;
  JsonValue chips_ = JsonValue::array();
  // The current chip's JSON object; the log marks "logged" in it while the
  // sequence runs.
  JsonValue item_;
};

int exitCodeOf(const StationRunEnd& end) {
  switch (end.stop) {
    case StationStop::None:
      break;
    case StationStop::Signal:
      return kExitInterrupted;
    case StationStop::NumbersOut:
    case StationStop::StoreUsage:
      return kExitUsage;
    case StationStop::OutputFailed:
    case StationStop::StoreFailed:
    case StationStop::MarkFailed:
      return kExitFileError;
    case StationStop::Programmer:
      return end.code;
  }
  return kExitPass;
}

}  // namespace

int cmdStation(Context& ctx) {
  const std::string& imagePath = ctx.args.operands.at(0);
  const GlobalOptions& g = ctx.globals;

  // ---- What the station issues, checked before anything is written ----
  const auto formatText = ctx.args.value("serial-format");
  if (!formatText) fail(kExitUsage, "'station' needs --serial-format FMT (e.g. SN%06u)");
  std::string error;
  const std::optional<SerialFormat> format = parseSerialFormat(*formatText, error);
  if (!format) fail(kExitUsage, error);
  const uint64_t start = serialOption(ctx, "serial-start", 0);
  const uint64_t step = ctx.args.has("serial-step") ? serialOption(ctx, "serial-step", 1) : 1;
  const bool shared = !g.database.empty();
  const auto journalPath = ctx.args.value("serial-journal");
  const auto planName = ctx.args.value("serial-plan");
  if (shared) {
    if (journalPath) fail(kExitUsage, "with --database the station takes --serial-plan NAME, not --serial-journal");
    if (!planName || planName->empty()) fail(kExitUsage, "'station' with --database needs --serial-plan NAME");
  } else {
    if (planName) fail(kExitUsage, "--serial-plan needs --database");
    if (!journalPath || journalPath->empty()) fail(kExitUsage, "'station' needs --serial-journal FILE");
  }
  std::optional<uint64_t> count;
  if (const auto text = ctx.args.value("count")) count = uint64_t(parseNumber(*text, 1, kMaxStationCount, "--count"));
  PreparedExport prepared = prepareExport(ctx, imagePath);
  for (const char* name : {"user-code", "rolling"})
    if (prepared.values.count(name))
      fail(kExitFileError, std::string("the station sets each chip's user code from --serial-format: ") + name +
                               "= in " + prepared.values.at(name).source + " does not go with it");
  const bool hexMode = prepared.request.userCodeHex;
  // Without the program step no chip would get its number: every one would
  // be spoiled.
  if (!(prepared.request.target.autoProgramFlags & kAutoUserOption))
    fail(kExitUsage, "the station programs each chip's serial number: its steps must include user-option "
                     "(the program step), e.g. --steps erase,user-option,verify");
  // The image as the download would take it, before any number is
  // reserved: a refused image burns no number.
  if (const ImportProblem refused = checkImportLines(prepared.image.lines))
    fail(kExitFileError, imagePath + ": " + refused.detail);

  auto fitOrFail = [&](uint64_t number, const char* which) {
    const SerialFit fit = checkSerialFit(*format, number, hexMode);
    if (!fit.fits)
      fail(kExitUsage, std::string(which) + " serial number " + std::to_string(number) + " does not fit the user code: " +
                           fit.problem);
    ExportRequest withCode = prepared.request;
    withCode.userCode = fit.text;
    if (const ExportProblem problem = exportRequestProblem(withCode); problem.field != ExportProblem::None)
      fail(kExitUsage, problem.message);
    return fit;
  };
  {
    // The production file of the first number, built once now: what the
    // build or the download would refuse for every chip stops the station
    // here, before a number is reserved.
    // It is read as each chip's file will be, so that the same rule decides.
    const ProductionBuild trial = buildExport(prepared, fitOrFail(start, "the first").text);
    std::string detail;
    if (importVerdict(readBuiltFile(trial, builtFileName(start), g.imageRead), detail) != ImageVerdict::Importable)
      fail(kExitFileError, imagePath + ": the production file built from it would be refused: " +
                               (detail.empty() ? "its digest record does not match its lines" : detail));
  }
  const SourceImage source = sourceImage(prepared);

  // ---- The numbers: the journal (locked for the whole run) or the line's database ----
  const SerialJournalPlan plan{*formatText, start, step, hexMode};
  SerialJournal journal;
  std::unique_ptr<SerialStore> store;
  std::shared_ptr<LineStore> line;
  if (shared) {
    line = openLineStore(g, ctx.console);
    auto db = std::make_unique<DatabaseSerialStore>(*line, *planName, "serial plan " + *planName);
    if (!db->prepare(plan, localHostName(), error))
      fail(line->database().problem() == DbProblem::Plan ? kExitUsage : kExitFileError, "cannot use the database: " + error);
    for (const auto& [other, number] : db->otherInterrupted())
      ctx.console.note("serial number " + std::to_string(number) + " of plan " + other +
                       " was reserved by a run that was cut off: marked spoiled (interrupted)");
    ctx.out.set("serial_plan", *planName);
    store = std::move(db);
  } else {
    if (!journal.open(*journalPath, plan, error))
      fail(journal.problem() == JournalProblem::Foreign ? kExitUsage : kExitFileError, error);
    if (!journal.damagedLines().empty())
      ctx.console.note("the serial journal has " + std::to_string(journal.damagedLines().size()) +
                       " damaged line(s), skipped (a line torn by a crash was never synced)");
    ctx.out.set("journal", *journalPath);
    store = std::make_unique<JournalSerialStore>(journal, *journalPath);
  }
  if (!store->interrupted().empty())
    ctx.console.note("serial number(s) " + numberList(store->interrupted()) +
                     " were reserved by a run that was cut off: marked spoiled (interrupted)");
  ctx.out.set("interrupted", serialList(store->interrupted()));
  // Ends the run in the database when the station ends, whichever way.
  struct CloseStore {
    SerialStore& store;
    ~CloseStore() { store.close(); }
  } closeStore{*store};

  if (!store->next()) fail(kExitUsage, "the serial numbers of " + store->describe() + " are used up");
  fitOrFail(*store->next(), "the next");
  StationNumbers numbers(*store, *format, hexMode);

  // ---- Stopping between steps ----
  // Before any programmer (and its threads) starts: the stop signals are
  // read from a descriptor from now on.
  StopSignals stopSignals;
  bool stopNoted = false;
  auto noteStop = [&] {
    if (stopNoted || stopSignals.received() == 0) return;
    stopNoted = true;
    ctx.console.note(std::string(StopSignals::name(stopSignals.received())) +
                     " received: the station stops after the step in progress");
  };

  // ---- The programmers ----
  // With several programmers each one takes chips on its own, each chip
  // with the next number of the one journal: reserving and marking happen on
  // this one thread, between the programmers' waits.
  ProgrammerGang gang(ctx, "station", line);
  const std::size_t programmers = gang.size();
  if (count) {
    const uint64_t first = *store->next();
    const uint64_t total = *count * programmers;
    if (total - 1 > (kMaxSerialNumber - first) / step)
      fail(kExitUsage, "--count " + std::to_string(*count) +
                           (programmers > 1 ? " on " + std::to_string(programmers) + " programmers" : std::string()) +
                           " would pass the largest serial number");
    fitOrFail(first + (total - 1) * step, "the last");
  }

  StationEngine engine(numbers, count);
  // Without --count the operator places the chips: one round at a time,
  // started with Enter once every programmer still running is ready.
  RoundGate gate;
  gate.active = int(programmers);
  gate.ask = [&] {
    ctx.console.progressEnd();
    gang.pauseOutput();
    if (programmers == 1) {
      const uint64_t number = store->next().value_or(0);
      std::fprintf(stderr, "Place chip %d (%s) and press Enter, or q to stop\n", engine.chips() + 1,
                   formatSerial(*format, number).c_str());
    } else {
      std::fprintf(stderr, "Place a chip on each of the %d programmers and press Enter, or q to stop\n", gate.active);
    }
    std::fflush(stderr);
    std::string answer;
    return readOperatorLine(stopSignals.fd(), answer) && answer != "q" && answer != "Q";
  };

  StationShared common{g, prepared, source, stopSignals, noteStop, gate, line.get()};
  std::vector<EventLoop*> watchedLoops;
  const ProgrammerBody body = [&](Programmer& p, Context& pctx) -> Task<void> {
    // The operator's round waits for this programmer no longer once it ends.
    struct LeaveRounds {
      RoundGate& gate;
      EventLoop& loop;
      ~LeaveRounds() { gate.leave(loop); }
    } leaveRounds{gate, p.loop()};
    // The loop wakes when a stop signal comes and says so at once; the
    // engine itself checks for it between steps.
    if (stopSignals.fd() >= 0 && std::find(watchedLoops.begin(), watchedLoops.end(), &p.loop()) == watchedLoops.end()) {
      watchedLoops.push_back(&p.loop());
      p.loop().watchFd(stopSignals.fd(), noteStop);
    }
    co_await p.connect();
    // With the database the chip's record goes in with its number's mark.
    if (shared) p.holdRecords();
    StationFront front(common, p, pctx);
    const StationRunEnd end = co_await engine.run(front, front);
    pctx.out.set("chips", front.chips());
    if (end.stop != StationStop::None) fail(exitCodeOf(end), end.message);
    p.finish();
    if (end.spoiled > 0) fail(kExitTargetFailure, std::to_string(end.spoiled) + " chip(s) failed and were spoiled");
  };
  const std::vector<ProgrammerOutcome> outcomes = gang.run(body);

  ctx.out.set("programmed", numbers.programmed());
  const std::vector<uint64_t> spoiledNumbers = numbers.spoiled();
  ctx.out.set("spoiled", serialList(spoiledNumbers));
  const std::optional<uint64_t> next = store->next();
  ctx.out.set("next_serial", next ? JsonValue(*next) : JsonValue());
  const std::string nextText = next ? formatSerial(*format, *next) : std::string();
  ctx.out.set("next_user_code", next ? JsonValue(nextText) : JsonValue());
  ctx.console.result("station: " + std::to_string(numbers.programmed()) + " programmed, " +
                     std::to_string(spoiledNumbers.size()) + " spoiled" +
                     (spoiledNumbers.empty() ? "" : " (" + numberList(spoiledNumbers) + ")") +
                     (store->interrupted().empty() ? "" : ", " + numberList(store->interrupted()) +
                                                               " spoiled by an interrupted run") +
                     "; next serial number " + (next ? std::to_string(*next) + " (" + nextText + ")" : "none"));
  return gang.conclude(outcomes);
}

}  // namespace qim::cli
