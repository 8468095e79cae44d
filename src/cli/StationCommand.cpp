// SPDX-License-Identifier: Apache-2.0
// The production station: one serial number per chip, from the serial
// journal, programmed as the chip's user information code.
//
// For each chip: the next number is checked against the user-code rules and
// reserved in the journal (synced) before anything else; then the production
// file with that code is exported to a private temporary file, downloaded,
// and the automatic sequence runs; the number is marked used when the chip
// passed and spoiled otherwise. A number is never reserved twice, so it is
// never programmed twice; a run cut off anywhere leaves at most one number
// reserved and unmarked, which the next opening of the journal marks spoiled.
// The image is checked as the download checks it, and the first chip's
// production file built once, before the journal is opened: an image that
// would be refused burns no number. Each chip's log record names the image
// and the settings its production file was built from.
//
// The numbers come from a serial store (production/SerialStore.h): the
// journal, or with --database the line's shared database, where a chip's
// record goes in with its number's mark. While the database cannot be
// reached no number is reserved: the station says so and tries again by
// itself; a mark that cannot be sent waits in the local spool.
//
// SIGINT, SIGTERM and SIGHUP, and a standard output that can no longer be
// written, stop the station between steps: a chip whose sequence runs is
// finished and marked; a number reserved but not yet programmed is marked
// spoiled, and its temporary file removed.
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
#include "cli/ProgrammerSteps.h"
#include "cli/StopSignals.h"
#include "devices/ConfigState.h"
#include "files/ImportCheck.h"
#include "production/ChipRecord.h"
#include "production/SerialJournal.h"
#include "production/SerialPlan.h"
#include "production/SerialStore.h"
#include "production/StationNumbers.h"
#include "store/LineStore.h"

namespace qim::cli {

namespace {

// The private file one chip's production file goes to: made with mkstemp
// (owner only, it carries the enciphered password), removed when done.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::vector<std::string>& lines, bool endsWithLineBreak) {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/qimwriter-station-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) fail(kExitFileError, "cannot make a temporary file in " + pattern + ": " + std::strerror(errno));
    path_ = name.data();
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      text += lines[i];
      if (i + 1 < lines.size() || endsWithLineBreak) text += "\r\n";
    }
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const std::string why = std::strerror(errno);
        ::close(fd);
        fail(kExitFileError, "cannot write the temporary production file " + path_ + ": " + why);
      }
      done += std::size_t(n);
    }
    if (::close(fd) != 0)
      fail(kExitFileError, "cannot write the temporary production file " + path_ + ": " + std::strerror(errno));
  }
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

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

// One chip's outcome.
struct ChipOutcome {
  bool passed = false;
  std::string reason;  // why it was spoiled
};

// What the station's programmers did together (the numbers' totals are
// StationNumbers').
struct StationTotals {
  int chips = 0;  // chips begun, numbered from 1 in the order they began
};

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
    const ProductionBuild trial = buildExport(prepared, fitOrFail(start, "the first").text);
    if (const ImportProblem refused = checkImportLines(trial.lines))
      fail(kExitFileError, imagePath + ": the production file built from it would be refused: " + refused.detail);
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

  StationTotals totals;
  // Without --count the operator places the chips: one round at a time,
  // started with Enter once every programmer still running is ready.
  RoundGate gate;
  gate.active = int(programmers);
  gate.ask = [&] {
    ctx.console.progressEnd();
    gang.pauseOutput();
    if (programmers == 1) {
      const uint64_t number = store->next().value_or(0);
      std::fprintf(stderr, "Place chip %d (%s) and press Enter, or q to stop\n", totals.chips + 1,
                   formatSerial(*format, number).c_str());
    } else {
      std::fprintf(stderr, "Place a chip on each of the %d programmers and press Enter, or q to stop\n", gate.active);
    }
    std::fflush(stderr);
    std::string answer;
    return readOperatorLine(stopSignals.fd(), answer) && answer != "q" && answer != "Q";
  };

  std::vector<EventLoop*> watchedLoops;
  const ProgrammerBody body = [&](Programmer& p, Context& pctx) -> Task<void> {
    TerminalView& view = p.view();
    enum class Phase { Other, Download, Sequence } phase = Phase::Other;
    int chip = 0;
    // The hook and the log's mark refer to this task's locals: they go with it.
    struct Cleanup {
      TerminalView& view;
      RoundGate& gate;
      EventLoop& loop;
      ~Cleanup() {
        view.setProgressHook({});
        gate.leave(loop);
      }
    } cleanup{view, gate, p.loop()};
    // The loop wakes when a stop signal comes and says so at once; the
    // station itself checks for it between steps.
    if (stopSignals.fd() >= 0 && std::find(watchedLoops.begin(), watchedLoops.end(), &p.loop()) == watchedLoops.end()) {
      watchedLoops.push_back(&p.loop());
      p.loop().watchFd(stopSignals.fd(), noteStop);
    }
    co_await p.connect();
    // With the database the chip's record goes in with its number's mark.
    if (shared) p.holdRecords();
    if (!g.simKillPoint.empty())
      view.setProgressHook([&](bool step) {
        if (!step && phase == Phase::Download && !view.downloadDone()) killPoint(g, "mid-download", chip);
        if (step && phase == Phase::Sequence && !view.autoResult()) killPoint(g, "mid-sequence", chip);
      });

    JsonValue chips = JsonValue::array();
    // The current chip's JSON object; the log marks "logged" in it while
    // the sequence runs.
    JsonValue item;
    uint64_t spoiled = 0;
    int stopCode = kExitPass;
    std::string stopMessage;

    // A stop signal, or results that can no longer be written: this
    // programmer stops with the reason, and a number in hand is spoiled
    // with stopSpoil.
    std::string stopSpoil;
    auto stopRequested = [&]() -> bool {
      if (stopCode != kExitPass) return true;
      if (const int signal = stopSignals.received()) {
        noteStop();
        stopCode = kExitInterrupted;
        stopMessage = std::string("stopped by ") + StopSignals::name(signal);
        stopSpoil = "interrupted";
        return true;
      }
      if (pctx.console.outputFailed()) {
        stopCode = kExitFileError;
        stopMessage = pctx.console.outputProblem();
        stopSpoil = "file";
        return true;
      }
      return false;
    };

    // The next number, when there is one that fits; otherwise this
    // programmer stops with the reason.
    auto nextFit = [&]() -> std::optional<SerialFit> {
      std::string problem;
      std::optional<SerialFit> fit = numbers.expectedNext(problem);
      if (!fit) {
        stopCode = kExitUsage;
        stopMessage = problem;
      }
      return fit;
    };
    // The database does not answer: no chip is programmed until it does;
    // the station says so once and tries again by itself.
    auto waitForStore = [&]() -> Task<bool> {
      bool told = false;
      auto pause = std::chrono::milliseconds(100);
      for (;;) {
        StoreError again;
        if (store->reconnect(again)) {
          if (told) pctx.console.note("the database answers again: the station goes on");
          if (line)
            for (const std::string& note : line->takeNotes()) pctx.console.note(note);
          co_return true;
        }
        if (again.kind != StoreError::Kind::Unreachable) {
          stopCode = kExitFileError;
          stopMessage = again.message;
          co_return false;
        }
        if (!told) {
          pctx.console.note("the database cannot be reached (" + again.message +
                            "): no further chip is programmed until it answers");
          told = true;
        }
        co_await p.loop().nextRound(EventLoop::Clock::now() + pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(2000));
        if (stopRequested()) co_return false;
      }
    };

    for (uint64_t taken = 0; !count || taken < *count; ++taken) {
      if (stopRequested() || !nextFit()) break;
      if (!count) {
        const uint64_t round = gate.arrive(p.loop());
        while (gate.round == round) co_await p.loop().nextRound(EventLoop::Clock::now() + std::chrono::hours(1));
        if (stopRequested() || gate.stop) break;
      }
      // Checked again: another programmer may have taken numbers meanwhile.
      if (!nextFit()) break;
      chip = ++totals.chips;

      killPoint(g, "before-reserve", chip);
      StationNumbers::Reservation reservation;
      StoreError reserveError;
      bool reserved = numbers.reserve(reservation, reserveError);
      while (!reserved && reserveError.kind == StoreError::Kind::Unreachable) {
        if (!co_await waitForStore()) break;
        reserved = numbers.reserve(reservation, reserveError);
      }
      if (!reserved) {
        if (stopCode == kExitPass) {
          stopCode = reserveError.kind == StoreError::Kind::Usage ? kExitUsage : kExitFileError;
          stopMessage = reserveError.message;
        }
        break;
      }
      // The number really reserved (with the line's database another
      // station may have taken the one expected).
      const uint64_t serial = reservation.serial;
      const SerialFit& fit = reservation.fit;
      killPoint(g, "after-reserve", chip);
      pctx.console.result("chip " + std::to_string(chip) + ": serial number " + std::to_string(serial) + " (" +
                          fit.text + ")");

      item = JsonValue::object();
      item.set("serial", serial);
      item.set("user_code", fit.text);
      p.setSerial(serial);
      ChipOutcome outcome;
      try {
        // Each step starts only when no stop came: the number in hand is
        // then spoiled without reaching a chip, or after the download,
        // before the sequence would program it.
        if (stopRequested()) {
          outcome.reason = stopSpoil;
        } else {
          const ProductionBuild built = buildExport(prepared, fit.text);
          const TemporaryFile file(built.lines, built.endsWithLineBreak);
          p.setSourceImage(source);
          phase = Phase::Download;
          co_await downloadFile(p, pctx, file.path());
          phase = Phase::Other;
          if (stopRequested()) {
            outcome.reason = stopSpoil;
          } else {
            phase = Phase::Sequence;
            const SequenceResult result = co_await runSequence(p, pctx, item);
            phase = Phase::Other;
            outcome.passed = result.passed;
            if (!result.passed)
              outcome.reason = result.failedRow >= 0 ? chipFailureId(stepFailure(result.failedRow)) : "failed";
          }
        }
      } catch (const Failure& f) {
        phase = Phase::Other;
        if (f.code == kExitTargetFailure) {
          outcome.reason = view.chipRefusal() != ChipFailure::None ? chipFailureId(view.chipRefusal()) : "failed";
          pctx.console.note(f.message);
        } else {
          // The programmer or a file cannot go on: the number is spoiled
          // and this programmer stops.
          stopCode = f.code;
          stopMessage = f.message;
          outcome.reason = p.logFailed() ? "log" : f.code == kExitLinkError ? "link" : "file";
        }
      }
      killPoint(g, "after-result", chip);
      killPoint(g, "before-mark", chip);

      StoreError markError;
      bool deferred = false;
      const std::optional<ChipRecord> record = shared ? p.takeRecord() : std::nullopt;
      const bool marked =
          numbers.finish(reservation, outcome.passed, outcome.reason, record ? &*record : nullptr, deferred, markError);
      if (deferred) {
        item.set("spooled", true);
        pctx.console.note("chip " + std::to_string(chip) + ": the database cannot be reached; its record is kept in " +
                          line->spoolPath() + " until it answers");
      }
      item.set("result", outcome.passed ? "pass" : "fail");
      if (!outcome.passed) item.set("reason", outcome.reason);
      chips.push(item);
      if (outcome.passed) {
        pctx.console.result("chip " + std::to_string(chip) + ": " + fit.text + " programmed");
      } else {
        ++spoiled;
        pctx.console.result("chip " + std::to_string(chip) + ": " + fit.text + " SPOILED (" + outcome.reason + ")");
      }
      if (!marked) {
        // Still reserved: the next opening marks it spoiled.
        stopCode = kExitFileError;
        stopMessage = markError.message + " (serial number " + std::to_string(serial) +
                      " stays reserved and is marked spoiled when the station starts again)";
      }
      if (stopCode != kExitPass) break;
    }
    pctx.out.set("chips", chips);
    if (stopCode != kExitPass) fail(stopCode, stopMessage);
    p.finish();
    if (spoiled > 0) fail(kExitTargetFailure, std::to_string(spoiled) + " chip(s) failed and were spoiled");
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
