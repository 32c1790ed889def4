// The connection event watcher: one kernel wait on the response events of
// several connections that have responses pending.
#pragma once

#include <cstdint>

#include "connection.h"

struct ZELConnectionEventWatcher {
  ZELHeader hdr;          // reserved[0]: the kernel handle
  ZELError* error;        // made for the watcher when none was given (owned)
  ZELConnection** connections;
  XQEvent** events;       // the response event of the connection in the same entry
  int32_t* indexes;       // the registration index of the connection in the same entry
  int32_t count;          // live entries: falls by one with each connection that drops out
  int32_t timeout;        // handed to the kernel wait unchanged (milliseconds)
};

extern "C" {
XQ_EXPORT ZELConnectionEventWatcher* zelConnectionEventWatcherCreateWithError(int32_t capacity, int32_t timeout,
                                                                               const char* options, ZELError* error);
XQ_EXPORT ZELConnectionEventWatcher* zelConnectionEventWatcherCreate(int32_t capacity, int32_t timeout,
                                                                      const char* options);
XQ_EXPORT void zelConnectionEventWatcherDestroy(ZELConnectionEventWatcher* watcher);
XQ_EXPORT const char* zelConnectionEventWatcherGetTypeName(ZELConnectionEventWatcher* watcher);
XQ_EXPORT const char* zelConnectionEventWatcherGetSOptions(ZELConnectionEventWatcher* watcher);
XQ_EXPORT const char* zelConnectionEventWatcherGetLastErrorMessage(ZELConnectionEventWatcher* watcher);
XQ_EXPORT int32_t zelConnectionEventWatcherAddConnection(ZELConnectionEventWatcher* watcher, ZELConnection* conn);
XQ_EXPORT int32_t zelConnectionEventWatcherWait(ZELConnectionEventWatcher* watcher);
XQ_EXPORT int libplov(void);
}
