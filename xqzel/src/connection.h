// ZELConnection: one connection to the analytics server through the
// server-client extension, with its typed client options.
#pragma once

#include <cstdint>

#include "frame.h"
#include "xqcal.h"
#include "xqidring.h"
#include "xqstring.h"

// Lays out a connection as one struct, with its typed option rows inside it, and declares the C
// functions that work on it. The struct starts with the common ZELHeader, through which the shared
// helpers reach its pool, journal and last-error text. Each open copies the default rows of
// ZELConnectionOptions into the new connection, so setting an option affects that connection
// alone. A connection must be given to zelConnectionDestroy even after zelConnectionClose, which
// ends only the server connection.
struct ZELConnection;

// Option types, named in ZELConnectionOptionNames.
enum : int32_t {
  // These values index ZELConnectionOptionNames, and zelConnectionGetOptionType takes
  // ZEL_OPTION_STRING as the highest, so a new type needs changes in both places.
  ZEL_OPTION_NONE = 0,
  ZEL_OPTION_BOOLEAN = 1,
  ZEL_OPTION_INT32 = 2,
  ZEL_OPTION_INT64 = 3,
  ZEL_OPTION_DOUBLE = 4,
  ZEL_OPTION_STRING = 5,
};

// The type tells which member of the union is in use. A null name marks an unused row.
struct ZELConnectionOption {
  const char* name;
  int32_t type;
  int32_t pad;
  union {
    int32_t i32;
    int64_t i64;
    double d;
    // In a connection's own rows this is a block of that connection's pool, freed when the option
    // is set again.
    char* text;
  } value;
  // May be null. Its result becomes the result of zelConnectionSetBooleanOption.
  int (*setter)(ZELConnection* conn, const ZELConnectionOption* row);  // after a boolean is set
};
// 8 + 4 + 4 + 8 + 8 bytes, with 8-byte pointers.
static_assert(sizeof(ZELConnectionOption) == 32);

// Authinfo parts beyond the tenth are dropped, while a list of more than 50 host names is refused.
enum : int { ZEL_CONNECTION_OPTION_ROWS = 10, ZEL_AUTHINFO_PARTS = 10, ZEL_HOST_NAMES = 50 };

// Allocated zero-filled in the pool that its own header names, so a field not yet reached by an
// open is null or 0.
struct ZELConnection {
  ZELHeader hdr;  // reserved[0]: the kernel handle
  ZELError* error;
  // The whole blank-separated list as given, not the single host that was reached.
  char* hosts;
  int32_t port;
  char* user;
  // The protected form, or the text as given; blanked before it is freed.
  char* password;
  char* session;
  XQCalExt* cal;
  XQCalConn* calConn;
  XQStringExt* str;
  // Null when the connection was opened without a password.
  XQIdringExt* idring;
  void* reserved;
  // Armed on calConn, so it must be destroyed after it.
  XQEvent* responseEvent;
  int32_t pendingResponses;
  int32_t dataMessages;
  int32_t zeroIndexedParameters;
  int32_t pad;
  ZELConnectionOption options[ZEL_CONNECTION_OPTION_ROWS];
  // Room for ZEL_AUTHINFO_PARTS texts, of which the first authinfoCount are filled; null when the
  // password was no authinfo token.
  char** authinfo;
  int32_t authinfoCount;
  int32_t pad2;
  XQ_EXT_S* ctb;
  XQ_EXT_S* eavl;
  XQ_EXT_S* ezx;
};
static_assert(offsetof(ZELConnection, error) == sizeof(ZELHeader));
// Seven 8-byte places from error to cal, where port takes a full one because of the padding behind
// it.
static_assert(offsetof(ZELConnection, calConn) - offsetof(ZELConnection, error) == 7 * 8);
static_assert(offsetof(ZELConnection, pendingResponses) - offsetof(ZELConnection, error) == 12 * 8);

namespace zel {

inline XQHndlp handleOf(const ZELConnection* c) { return static_cast<XQHndlp>(c->hdr.reserved[0]); }
// Whether the connection has its server-client object and that object reports itself connected.
inline bool calConnected(ZELConnection* c) {
  // The null test comes first, so this also works on a connection whose open stopped early.
  return c->calConn && xqcalOp<XQCalIsConnectedFn>(c->calConn, kXQCalIsConnected)(c->calConn) != 0;
}
// The value of a Boolean client option; 0 for an unknown name.
int booleanOption(const ZELConnection* c, const char* name);

}  // namespace zel

extern "C" {
XQ_EXPORT extern const ZELConnectionOption ZELConnectionOptions[ZEL_CONNECTION_OPTION_ROWS];
XQ_EXPORT extern const char* const ZELConnectionOptionNames[6];

XQ_EXPORT ZELConnection* zelConnectionOpenWithError(const char* hosts, int port, const char* user,
                                                    const char* password, const char* options, ZELError* error);
XQ_EXPORT ZELConnection* zelConnectionOpen(const char* hosts, int port, const char* user, const char* password,
                                           const char* options);
XQ_EXPORT ZELConnection* zelConnectionCopy(ZELConnection* conn);
XQ_EXPORT XQStatus zelConnectionClose(ZELConnection* conn);
XQ_EXPORT XQStatus zelConnectionStopAction(ZELConnection* conn);
XQ_EXPORT void zelConnectionDestroy(ZELConnection* conn);

XQ_EXPORT int zelConnectionIsNULL(ZELConnection* conn);
XQ_EXPORT int zelConnectionIsConnected(ZELConnection* conn);
XQ_EXPORT int zelConnectionHasPendingResponses(ZELConnection* conn);
XQ_EXPORT const char* zelConnectionGetHostname(ZELConnection* conn);
XQ_EXPORT const char* zelConnectionGetUsername(ZELConnection* conn);
XQ_EXPORT int zelConnectionGetPort(ZELConnection* conn);
XQ_EXPORT const char* zelConnectionGetSession(ZELConnection* conn);
XQ_EXPORT void zelConnectionSetZeroIndexedParameters(ZELConnection* conn);
XQ_EXPORT const char* zelConnectionGetTypeName(ZELConnection* conn);
XQ_EXPORT const char* zelConnectionGetSOptions(ZELConnection* conn);
XQ_EXPORT const char* zelConnectionGetLastErrorMessage(ZELConnection* conn);

XQ_EXPORT const char* zelConnectionGetOptionType(ZELConnection* conn, const char* name);
XQ_EXPORT int zelConnectionSetBooleanOption(ZELConnection* conn, const char* name, int value);
XQ_EXPORT int zelConnectionGetBooleanOption(ZELConnection* conn, const char* name);
XQ_EXPORT int zelConnectionSetInt32Option(ZELConnection* conn, const char* name, int32_t value);
XQ_EXPORT int32_t zelConnectionGetInt32Option(ZELConnection* conn, const char* name);
XQ_EXPORT int zelConnectionSetInt64Option(ZELConnection* conn, const char* name, int64_t value);
XQ_EXPORT int64_t zelConnectionGetInt64Option(ZELConnection* conn, const char* name);
XQ_EXPORT int zelConnectionSetInt64OptionFromString(ZELConnection* conn, const char* name, const char* text);
XQ_EXPORT int zelConnectionSetDoubleOption(ZELConnection* conn, const char* name, double value);
XQ_EXPORT double zelConnectionGetDoubleOption(ZELConnection* conn, const char* name);
XQ_EXPORT int zelConnectionSetStringOption(ZELConnection* conn, const char* name, const char* value);
XQ_EXPORT const char* zelConnectionGetStringOption(ZELConnection* conn, const char* name);
}
