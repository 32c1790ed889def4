// The operations of the test modules xqtestmod and xqtestalt.
#pragma once

#include "xq/ext.h"

struct TestModOps {
  XQHndlp* (*handleAddress)();
  XQStatus (*logLine)(void* ext, int level, const char* text);
  XQStatus (*report)(void* ext, XQJnl* jnl, XQStatus status, const char* insert);
  // Makes n more locks that the module destroy releases; returns how many were made.
  int (*makeLocks)(void* ext, int n);
};

// What callers see of the record: the header, then the operations.
struct TestModExt {
  XQ_EXT_S hdr;
  TestModOps ops;
};
