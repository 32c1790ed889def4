// File upload: a local file sent as the data of the server's table-upload
// action, piece by piece in answer to its data requests.
#pragma once

#include "actions.h"

// The request callback's argument: the connection, and the last response
// that arrived during the current wait (null once its pool was emptied).
struct UploadCallbackArg {
  ZELConnection* c;
  XQCalResponse* response;
};

extern "C" {
// The callback of the wait for a data request: a response is unpacked into
// the pool, kept in the argument and its log messages printed when the
// connection prints messages; the unpack status, 0 for any other message.
XQ_EXPORT XQStatus RequestCallBack(XQCalConn* cal, XQPool* pool, XQCalMessage* msg, void* arg);
XQ_EXPORT ZELResponse* zelConnectionUpload(ZELConnection* conn, const char* path, ZELValueList* parameters);
}
