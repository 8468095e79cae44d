// SPDX-License-Identifier: Apache-2.0
// The db command: creates or upgrades the line database's schema, and marks
// the numbers of station runs that are gone spoiled.
#include "cli/Commands.h"
#include "cli/Failure.h"
#include "store/LineDatabase.h"

namespace qim::cli {

namespace {

// Text that the database layer refuses ends with the usage exit code, any other connection failure
// with the file error code. Callers use db straight afterwards, so they rely on fail() not
// returning.
void connectOrFail(LineDatabase& db, const std::string& conninfo) {
  std::string error;
  if (!db.connect(conninfo, error))
    fail(db.problem() == DbProblem::Refused ? kExitUsage : kExitFileError, error);
}

}  // namespace

int cmdDatabase(Context& ctx) {
  const std::string& action = ctx.args.operands.at(0);
  std::string conninfo = ctx.globals.database;
  // A URI given as the second operand wins over the global setting. Only the operand is checked
  // here; the test for an empty text below covers both.
  if (ctx.args.operands.size() > 1) {
    conninfo = ctx.args.operands[1];
    if (const std::string why = connectionTextProblem(conninfo); !why.empty()) fail(kExitUsage, why);
  }
  // Checked before connecting, so a mistyped action touches no database.
  if (action != "init" && action != "recover")
    fail(kExitUsage, "'db' takes init or recover, not '" + action + "'");
  if (conninfo.empty()) fail(kExitUsage, "'db " + action + "' needs the database's URI");

  LineDatabase db;
  connectOrFail(db, conninfo);
  std::string error;
  ctx.out.set("tls", db.usesTls());
  if (action == "init") {
    int from = 0;
    // migrate() reports in from the version it found. When that equals kLineSchemaVersion, the
    // message says the schema is there already, and the command still passes.
    if (!db.migrate(from, error)) fail(db.problem() == DbProblem::Schema ? kExitUsage : kExitFileError, error);
    ctx.out.set("schema_from", from);
    ctx.out.set("schema", kLineSchemaVersion);
    ctx.console.result(from == kLineSchemaVersion
                           ? "db: the schema is at version " + std::to_string(from) + " already"
                           : "db: schema version " + std::to_string(from) + " -> " + std::to_string(kLineSchemaVersion));
    return kExitPass;
  }
  // recover does not upgrade: a schema that fails the check ends the command before any number is
  // marked.
  if (!db.checkSchema(error)) fail(db.problem() == DbProblem::Schema ? kExitUsage : kExitFileError, error);
  std::vector<std::pair<std::string, uint64_t>> spoiled;
  if (!db.recover(spoiled, error)) fail(kExitFileError, error);
  JsonValue list = JsonValue::array();
  for (const auto& [plan, serial] : spoiled) {
    JsonValue item = JsonValue::object();
    item.set("plan", plan);
    item.set("serial", serial);
    list.push(item);
    ctx.console.result("db: serial number " + std::to_string(serial) + " of plan " + plan +
                       " was reserved by a run that is gone: marked spoiled (interrupted)");
  }
  // Set even when nothing was spoiled: the list is then empty, the console reports 0 numbers, and
  // the exit code is still a pass.
  ctx.out.set("interrupted", list);
  ctx.console.result("db: " + std::to_string(spoiled.size()) + " number(s) marked spoiled");
  return kExitPass;
}

}  // namespace qim::cli
