// Running actions: invoking them on a connection, the server's messages
// taken one at a time, responses read through forward-only cursors, and
// requests the server sends to the client.
#pragma once

#include <cstdint>

#include "connection.h"
#include "values.h"

// Declares the C interface through which a client runs actions and handles what comes back. A
// message received on a connection can be turned into a response, whose results, log messages and
// flags are then read one after another, or into a request that the server sends to the client.
// Each of the three wrappers pairs a connection's XQCal handle, which it borrows, with an object
// in a pool of its own. The connection must therefore outlive the wrappers, and each kind has its
// own destroy function.
struct ZELRequest {
  ZELHeader hdr;
  XQCalConn* cal;       // the connection's (not owned)
  XQCalRequest* req;    // in the request's own pool
};

// What zelConnectionReceive hands out. Its content sits in the message's own pool, apart from the
// pools of a request or response made from it.
struct ZELMessage {
  ZELHeader hdr;        // reserved[0]: the kernel handle
  XQCalConn* cal;       // the connection's (not owned)
  XQCalMessage* msg;    // in the message's own pool
};

struct ZELResponse {
  ZELHeader hdr;
  XQCalConn* cal;       // the connection's (not owned)
  XQCalResponse* resp;  // in the response's own pool
  // The reading positions live in the response itself, so everyone who holds the same response
  // shares them: a result taken by one reader is not seen by the next. The three positions are
  // separate, and reading results does not move the messages or flags.
  int32_t resultCursor;
  int32_t messageCursor;
  int32_t flagCursor;
};

namespace zel {

// Writes the log messages of a response to the connection's journal at
// severity 0 ("%Us"), converting through the pool.
void printMessages(ZELConnection* c, XQCalResponse* r, XQPool* pool);

}  // namespace zel

extern "C" {
// Names as text, with fixed sizes that are part of the exported interface. An index must stay
// below the size, so 0 to 8 for the tags and 0 to 3 for the types; a value from outside needs a
// check first.
XQ_EXPORT extern const char* const ZELMessageTag[9];
XQ_EXPORT extern const char* const ZELMessageType[4];
XQ_EXPORT extern const char* const ZELLogLevel[7];
XQ_EXPORT extern const char* const ZELReason[14];
XQ_EXPORT extern const char* const ZELResponseUpdateFlags[8];

XQ_EXPORT XQStatus zelConnectionInvoke(ZELConnection* conn, const char* action, ZELValueList* parameters);
XQ_EXPORT void parameterMessagesToZeroIndex(XQCalResponse* response, XQLocale* locale);
XQ_EXPORT void printActionParameters(ZELConnection* conn, const char* action, ZELValueList* parameters);
XQ_EXPORT void printParameterValue(ZELConnection* conn, const XQCalValue* item, int32_t width, const char* prefix);
XQ_EXPORT int32_t numPlaces(int32_t n);

// Takes the connection as well as the message, as zelMessageToResponse does, because the result
// borrows the connection's handle.
XQ_EXPORT ZELRequest* zelMessageToRequest(ZELMessage* message, ZELConnection* conn);
XQ_EXPORT int zelRequestIsNULL(ZELRequest* request);
XQ_EXPORT const char* zelRequestGetActionName(ZELRequest* request);
XQ_EXPORT int32_t zelRequestGetNParameters(ZELRequest* request);
XQ_EXPORT ZELValueList* zelRequestGetParameters(ZELRequest* request);
XQ_EXPORT void zelRequestDestroy(ZELRequest* request);
XQ_EXPORT const char* zelRequestGetTypeName(ZELRequest* request);
XQ_EXPORT const char* zelRequestGetSOptions(ZELRequest* request);
XQ_EXPORT const char* zelRequestGetLastErrorMessage(ZELRequest* request);

XQ_EXPORT ZELMessage* zelConnectionReceive(ZELConnection* conn);
XQ_EXPORT const char* zelMessageGetTag(ZELMessage* message);
XQ_EXPORT const char* zelMessageGetType(ZELMessage* message);
XQ_EXPORT uint32_t zelMessageGetFlags(ZELMessage* message);
XQ_EXPORT ZELResponse* zelMessageToResponse(ZELMessage* message, ZELConnection* conn);
XQ_EXPORT int zelMessageIsNULL(ZELMessage* message);
XQ_EXPORT void zelMessageDestroy(ZELMessage* message);
XQ_EXPORT const char* zelMessageGetTypeName(ZELMessage* message);
XQ_EXPORT const char* zelMessageGetSOptions(ZELMessage* message);
XQ_EXPORT const char* zelMessageGetLastErrorMessage(ZELMessage* message);

XQ_EXPORT int64_t zelResponseGetNUpdateFlags(ZELResponse* response);
XQ_EXPORT const char* zelResponseGetNextUpdateFlag(ZELResponse* response);
XQ_EXPORT int32_t zelResponseGetNMessages(ZELResponse* response);
// No call here moves the position back, so a caller that needs a message twice has to keep it.
XQ_EXPORT const char* zelResponseGetNextMessage(ZELResponse* response);
// Takes no index, so which message it describes depends on the response's current state and on the
// order of calls.
XQ_EXPORT const char* zelResponseGetMessageLevel(ZELResponse* response);
XQ_EXPORT int32_t zelResponseGetNResults(ZELResponse* response);
XQ_EXPORT ZELValue* zelResponseGetNextResult(ZELResponse* response);
// Tells whether the response has a disposition at all; the severity, reason, status and debug
// getters below return plain values with no separate sign that it is absent.
XQ_EXPORT int zelResponseHasDisposition(ZELResponse* response);
XQ_EXPORT int32_t zelResponseGetDispositionSeverity(ZELResponse* response);
XQ_EXPORT const char* zelResponseGetDispositionReason(ZELResponse* response);
XQ_EXPORT const char* zelResponseGetDispositionStatus(ZELResponse* response);
XQ_EXPORT const char* zelResponseGetDispositionDebug(ZELResponse* response);
XQ_EXPORT int32_t zelResponseGetDispositionStatusCode(ZELResponse* response);
XQ_EXPORT double zelResponseGetElapsedTime(ZELResponse* response);
XQ_EXPORT double zelResponseGetCPUUserTime(ZELResponse* response);
XQ_EXPORT double zelResponseGetCPUSystemTime(ZELResponse* response);
XQ_EXPORT double zelResponseGetDataMovementTime(ZELResponse* response);
XQ_EXPORT int64_t zelResponseGetSystemTotalMemory(ZELResponse* response);
XQ_EXPORT int64_t zelResponseGetSystemNodes(ZELResponse* response);
XQ_EXPORT int64_t zelResponseGetSystemCores(ZELResponse* response);
XQ_EXPORT int64_t zelResponseGetMemory(ZELResponse* response);
XQ_EXPORT int64_t zelResponseGetMemoryOS(ZELResponse* response);
XQ_EXPORT int64_t zelResponseGetMemorySystem(ZELResponse* response);
XQ_EXPORT int64_t zelResponseGetMemoryQuota(ZELResponse* response);
XQ_EXPORT int64_t zelResponseGetDataMovementBytes(ZELResponse* response);
XQ_EXPORT int64_t zelResponseGetRowsRead(ZELResponse* response);
XQ_EXPORT int64_t zelResponseGetRowsWritten(ZELResponse* response);
XQ_EXPORT int zelResponseIsNULL(ZELResponse* response);
XQ_EXPORT void zelResponseDestroy(ZELResponse* response);
XQ_EXPORT const char* zelResponseGetTypeName(ZELResponse* response);
XQ_EXPORT const char* zelResponseGetSOptions(ZELResponse* response);
XQ_EXPORT const char* zelResponseGetLastErrorMessage(ZELResponse* response);
}
