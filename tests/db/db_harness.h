// SPDX-License-Identifier: Apache-2.0
// The line database's tests: the throw-away server the test run started
// (tests/db/pg_server.sh, its folder named in QIM_PG_STATE), a fresh
// database per test, and plain queries for checking what the tool stored.
#pragma once

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace dbtest {

// The folder of a server started by pg_server.sh (state file given).
inline std::string serverFolder(const std::string& stateFile = QIM_PG_STATE) {
  std::ifstream in(stateFile);
  std::string dir;
  std::getline(in, dir);
  return dir;
}

inline std::string uriFor(const std::string& folder, const std::string& database, const std::string& user = "qimtest") {
  return "postgresql:///" + database + "?host=" + folder + "&user=" + user;
}

using Rows = std::vector<std::vector<std::string>>;

// One connection for the test's own statements; a failed statement fails the test.
class Sql {
 public:
  explicit Sql(const std::string& uri) : conn_(PQconnectdb(uri.c_str()), PQfinish) {
    EXPECT_EQ(PQstatus(conn_.get()), CONNECTION_OK) << PQerrorMessage(conn_.get());
  }
  Rows rows(const std::string& sql) {
    PGresult* r = PQexec(conn_.get(), sql.c_str());
    const auto status = PQresultStatus(r);
    EXPECT_TRUE(status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) << sql << ": " << PQerrorMessage(conn_.get());
    Rows out;
    for (int i = 0; i < PQntuples(r); ++i) {
      out.emplace_back();
      for (int k = 0; k < PQnfields(r); ++k) out.back().push_back(PQgetisnull(r, i, k) ? "NULL" : PQgetvalue(r, i, k));
    }
    PQclear(r);
    return out;
  }
  std::string value(const std::string& sql) {
    const Rows r = rows(sql);
    return r.empty() || r[0].empty() ? std::string() : r[0][0];
  }

 private:
  std::unique_ptr<PGconn, void (*)(PGconn*)> conn_;
};

// A database of its own for one test, dropped at the end.
class FreshDatabase {
 public:
  explicit FreshDatabase(std::string folder = serverFolder()) : folder_(std::move(folder)) {
    static std::atomic<int> counter{0};
    name_ = "t" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    Sql(uriFor(folder_, "postgres")).rows("CREATE DATABASE " + name_ + " OWNER qimline");
  }
  ~FreshDatabase() { Sql(uriFor(folder_, "postgres")).rows("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)"); }
  FreshDatabase(const FreshDatabase&) = delete;
  FreshDatabase& operator=(const FreshDatabase&) = delete;
  std::string uri(const std::string& user = "qimtest") const { return uriFor(folder_, name_, user); }
  const std::string& folder() const { return folder_; }
  const std::string& name() const { return name_; }

 private:
  std::string folder_;
  std::string name_;
};

}  // namespace dbtest
