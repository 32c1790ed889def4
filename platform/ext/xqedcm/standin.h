// The table-services stand-in's handles, controls and backings.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "xqedcm.h"

namespace edcm {

struct Diagnostic {
  std::string state;
  int32_t native = 0;
  std::string text;
};

// What tests script and what the stand-in records, for the whole process.
struct Controls {
  std::mutex mu;
  int64_t live = 0;
  int64_t calls = 0;
  struct Failure {
    int32_t kind;
    uint32_t offset;
    int32_t countdown;
    XQStatus status;
  };
  std::vector<Failure> failures;
  std::vector<Diagnostic> pendingDiagnostics;
  std::map<int32_t, uint32_t> info;
  int64_t rowCountOverride = -1;
  std::map<int32_t, XQStatus> parameterStatuses;
  std::set<std::pair<int32_t, uint32_t>> withdrawn;
  std::map<std::string, std::string> presetTables;  // recording: table -> "name:type;..."
  std::vector<std::pair<std::string, XQStatus>> statementScripts;
  std::vector<intptr_t> dataTokens;
  std::string record;
  std::string recordCopy;  // what record() last handed out
};
Controls& controls();
void appendRecord(const std::string& line);

struct Handle;
struct Statement;

// What a backing does with a statement's work; each returns a table-services
// status and leaves diagnostics on the statement.
class Backing {
 public:
  virtual ~Backing() = default;
  virtual XQStatus execDirect(Statement& s, const std::string& text) = 0;
  virtual XQStatus prepare(Statement& s, const std::string& text) = 0;
  virtual XQStatus execute(Statement& s) = 0;
  virtual XQStatus paramData(Statement& s, void** token) = 0;
  virtual XQStatus putData(Statement& s, const void* data, int64_t length) = 0;
  virtual XQStatus numResultCols(Statement& s, int32_t* count) = 0;
  virtual XQStatus column(Statement& s, int32_t column, std::string& name, int32_t& type) = 0;
  virtual XQStatus bulkAdd(Statement& s) = 0;
  virtual XQStatus endTransaction(bool rollBack) = 0;
  virtual void closeCursor(Statement& s) = 0;
  virtual void release(Statement& s) = 0;
};

std::unique_ptr<Backing> openSqlite(const std::string& file, Diagnostic& failure);
std::unique_ptr<Backing> openRecording();

struct BoundColumn {
  int32_t kind = 0;
  void* array = nullptr;
  int64_t elementSize = 0;
  int64_t* lengths = nullptr;
};

struct Handle {
  XqtsHandle h{};  // first: modules see this
  XqtsOperation primary[XQTS_TABLE_BYTES / sizeof(XqtsOperation)]{};
  XqtsOperation fallback[XQTS_TABLE_BYTES / sizeof(XqtsOperation)]{};
  std::vector<Diagnostic> diagnostics;
  Handle* parent = nullptr;
  explicit Handle(int32_t kind);
  virtual ~Handle();
};

struct Connection : Handle {
  std::unique_ptr<Backing> backing;
  Connection() : Handle(XQTS_KIND_DBC) {}
};

struct Statement : Handle {
  Connection* connection = nullptr;
  int64_t paramsetSize = 1;
  int64_t rowArraySize = 1;
  std::vector<XqtsParameterBinding> parameters;
  std::map<int32_t, BoundColumn> columns;
  int64_t rowCount = -1;
  std::string text;           // the prepared text
  void* backingState = nullptr;
  Statement() : Handle(XQTS_KIND_STMT) {}
};

// A diagnostic on the handle and the error status.
XQStatus fail(Handle& h, const std::string& state, const std::string& text, int32_t native = 0);
// Type codes of declared column types.
int32_t typeCode(const std::string& declared);

}  // namespace edcm
