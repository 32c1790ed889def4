// The one wrapper through which the SingleStore layer reaches MariaDB
// Connector/C. Each call of a kind can be made to fail on its n-th use, for
// the failures no server can cause (a handle or statement that cannot be
// had, a bind the library refuses): a test sets the kernel option
// "ZOVS2.FAULT" to "<kind>:<n>" and the next operation of a module arms it.
#pragma once

#include <mysql.h>

#include <cstdint>

namespace s2 {

enum class Call : int {
  ServerInit,      // mysql_server_init
  Init,            // mysql_init
  Connect,         // mysql_real_connect
  Query,           // mysql_real_query
  StoreResult,     // mysql_store_result
  StmtInit,        // mysql_stmt_init
  StmtPrepare,     // mysql_stmt_prepare
  StmtBindParam,   // mysql_stmt_bind_param
  StmtExecute,     // mysql_stmt_execute
  StmtBindResult,  // mysql_stmt_bind_result
  StmtFetch,       // mysql_stmt_fetch
  Count
};

// The kinds by the names the fault option uses: "server_init", "init", "connect", "query",
// "store_result", "stmt_init", "stmt_prepare", "bind_param", "execute",
// "bind_result", "fetch".
const char* callName(Call call);

// Makes the n-th call of the kind from now fail (n >= 1); 0 clears it.
void failCall(Call call, int nth);
void clearCallFaults();
// Arms the fault the kernel option "ZOVS2.FAULT" names, once per setting:
// the option is cleared after it is read.
void armFaultFromOption();

// Starts the client library; Connector/C runs the start once per process
// however often and from however many threads it is called. The library is
// never ended from a module: another module's connection may be open, and
// the end also resets the once-only start. The process's exit reclaims it.
bool startLibrary();

// The wrapped calls: the library's own results, or its failure result when
// a fault is armed for the call (a statement or connection error number of
// 2000, "injected failure").
MYSQL* init();
MYSQL* realConnect(MYSQL* mysql, const char* host, const char* user, const char* password, const char* database,
                   unsigned int port);
int realQuery(MYSQL* mysql, const char* sql, unsigned long length);
MYSQL_RES* storeResult(MYSQL* mysql);
MYSQL_STMT* stmtInit(MYSQL* mysql);
int stmtPrepare(MYSQL_STMT* stmt, const char* sql, unsigned long length);
bool stmtBindParam(MYSQL_STMT* stmt, MYSQL_BIND* binds);
int stmtExecute(MYSQL_STMT* stmt);
bool stmtBindResult(MYSQL_STMT* stmt, MYSQL_BIND* binds);
int stmtFetch(MYSQL_STMT* stmt);

// The error number and text of the last failure: the library's, or the
// injected one's when that was last.
unsigned int errorNumber(MYSQL* mysql);
const char* errorText(MYSQL* mysql);
unsigned int stmtErrorNumber(MYSQL_STMT* stmt);
const char* stmtErrorText(MYSQL_STMT* stmt);

// A test serves rows through this hook in place of the server's: when set,
// stmtFetch asks it first, and its answer (0, MYSQL_NO_DATA, MYSQL_DATA_TRUNCATED
// or 1) stands for the fetch when it is not -1.
typedef int (*FetchHook)(MYSQL_STMT* stmt, void* context);
void setFetchHook(FetchHook hook, void* context);

}  // namespace s2
