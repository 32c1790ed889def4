// The REST clients' HTTP layer: a request record per exchange, built for a
// Livy or Databricks endpoint or for the identity platform's token
// endpoint, sent once through the kernel's REST extension, its JSON reply
// read into a tree and its error replies journaled. Both REST client
// modules export these functions under their plain names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "oqa_records.h"
#include "resthelpers.h"
#include "xq/types.h"
#include "xqejson.h"
#include "xqerest.h"

struct ZovJzCliHelperExt;

// Statuses of the layer.
constexpr XQStatus kHttpErrorNoResponse = 0x9ABFE082u;  // status; the error reply had no body
constexpr XQStatus kHttpErrorMessage = 0x9ABFE083u;     // status, message text
constexpr XQStatus kHttpBadRequest = 0x9ABFE085u;       // a reply outside 200 to 299

// The kernel option that names the token host (scheme and host, no "/" at
// the end); unset, the identity platform's public login host.
#define ZOVOQAREST_TOKEN_HOST_OPTION U"ZOVOQAREST_TOKEN_HOST"
constexpr const char* kDefaultTokenHost = "https://login.microsoftonline.com";

// One request, allocated zero-filled from its own pool "OQAHttpReqPool";
// destroying the pool frees the URL, the body, the reply and the error text.
struct HttpRequestParms {
  XQPool* pool;
  XQJnl* journal;
  OQASession* owner;
  XQERestClient* restRequest;
  RestResponseBuffer response;
  RestRequestBody body;
  XQERestRequest parms;
  XQChar* url;  // NUL-terminated
  int64_t urlLength;  // characters
  char* bodyText;     // UTF-8
  int64_t bodyTextLength;
  XQEJsonWriter* writer;  // Livy and Databricks requests: the body's top-level object
  JsonNode* reply;        // first member of the parsed reply, or null
  uint32_t httpStatus;
  char* errorText;  // UTF-8, NUL-terminated
  int64_t errorTextLength;
  ZovJzCliHelperExt* helper;
  XQEJsonExt* json;
  XQERestExt* rest;
  uint8_t tokenRequest;  // its bodies (credentials, tokens) are never traced
};

extern "C" {
XQ_EXPORT HttpRequestParms* httpLivyCreateRequest(OQASession* session, const char* path, XQJnl* journal);
XQ_EXPORT HttpRequestParms* httpDBrixCreateRequest(OQASession* session, const char* path, XQJnl* journal);
XQ_EXPORT HttpRequestParms* httpAzureCreateTokenRequest(OQASession* session, XQJnl* journal);
XQ_EXPORT void httpDestroyRequestParms(HttpRequestParms* request);

XQ_EXPORT XQStatus httpSubmitGetRequest(HttpRequestParms* request, XQJnl* trace);
XQ_EXPORT XQStatus httpSubmitPostRequestWithData(HttpRequestParms* request, XQJnl* trace);
XQ_EXPORT XQStatus httpSubmitPostRequestJson(HttpRequestParms* request, XQJnl* trace);
XQ_EXPORT XQStatus httpSubmitPutRequest(HttpRequestParms* request, XQJnl* trace);
XQ_EXPORT XQStatus httpSubmitDeleteRequest(HttpRequestParms* request, XQJnl* trace);

// The reply sink: grows the buffer in 64 KiB steps and keeps a NUL after
// the data; a failed allocation leaves the buffer as it was (0x803FC002).
XQ_EXPORT XQStatus httpRestResponseWriter(RestResponseBuffer* buffer, const void* data, uint64_t count);

XQ_EXPORT void logHttpErrorMessage(HttpRequestParms* request, XQJnl* trace);
XQ_EXPORT void logHttpErrorMessageToBuffer(HttpRequestParms* request, XQJnl* trace);

// Writes one trace line of the source "zovoqarest_http" or another, with
// the session's password (as given and decoded) replaced by "****" in the
// text inserted. Nothing without a trace journal.
// The format inserts the text with "%.*hs", after one "%d" number when it
// has one.
XQ_EXPORT void httpTraceMasked(OQASession* session, XQJnl* trace, const char* source, const char* line,
                               const char32_t* format, int32_t number, const char* text, int64_t length);
}
