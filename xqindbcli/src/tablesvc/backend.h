// What the table-services back ends share: a connection of environment and
// connection handles (and, for the Teradata back end, one statement made at
// the connect), statements run from UTF-8 text with their diagnostics
// written, and the Teradata model table, its one row and the scoring call.
#pragma once

#include <string>

#include "oqa_records.h"
#include "xq/kernel.h"
#include "xqedcm.h"

namespace xqts {

struct Connection {
  XqedcmExt* xqedcm = nullptr;
  XQPool* pool = nullptr;
  XQJnl* jnl = nullptr;
  XqtsHandle* env = nullptr;
  XqtsHandle* dbc = nullptr;
  XqtsHandle* stmt = nullptr;  // made at the connect when asked for
};

enum class ConnectMode { kPublish, kScore };  // Teradata's MODE 'A' and 'T'

// The connection text of a platform (UTF-8), or an empty text when the
// options hold none.
std::string connectionText(const DBConnOpts* options, int32_t platform, ConnectMode mode, XQPool* pool);

// Environment, connection and connect (and the statement with
// withStatement): 0x803FC003 for an empty text (journaled), a failing
// allocation journaled and returned, a failed connect with the connection's
// records and 0x9ABFE061 (server, user, database) journaled as 0x9ABFE03F.
// The connection text is never written anywhere.
XQStatus openConnection(Connection& c, const DBConnOpts* options, const std::string& text, bool withStatement);
// Frees the statement made at the connect, disconnects and frees the
// connection and the environment.
void closeConnection(Connection& c);

// A statement of the connection, or null with its failure journaled.
XqtsHandle* newStatement(Connection& c, XQStatus* status);

// Statement text from UTF-8 run directly or prepared; a failure writes the
// statement's records last first with the back ends' severities.
XQStatus execText(Connection& c, XqtsHandle* stmt, const std::string& sql);
XQStatus prepareText(Connection& c, XqtsHandle* stmt, const std::string& sql);
// Writes the handle's records last first (the back ends' form).
void writeDiagnostics(Connection& c, XqtsHandle* handle);

// ---------------------------------------------------------------- Teradata
inline constexpr int32_t kPlatformSynapse = 3;
inline constexpr int32_t kPlatformTeradata = 9;

// The Teradata model table's CREATE for a quoted name.
std::string teradataCreate(const std::string& quotedTable);
// Inserts the model's one row on the statement: the fixed name, "0001" and
// the payload as data at execution, then commit; any failure rolls back and
// gives 0x9ABFE08F (journaled).
XQStatus insertTeradataRow(Connection& c, XqtsHandle* stmt, const std::string& quotedTable, const void* payload,
                           int64_t payloadLength);

// Names of the run parameters' tables, dot-qualified ("database.table" when
// a database is given).
std::string qualified(const OQAText& database, const OQAText& table);

// The scoring call with its six bound arguments on the statement: 0 on
// success; a call with arguments longer than 4096 characters is refused
// before anything is sent.
XQStatus callScoring(Connection& c, XqtsHandle* stmt, OQARunParms* parms, const std::string& quotedInputTable);

}  // namespace xqts
