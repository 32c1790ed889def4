// The table-services back end's record and its steps.
#pragma once

#include <string>

#include "backend.h"
#include "oqa_interfaces.h"
#include "zovjzclihelper.h"

struct ZovOqaCliXqtsExt {
  XQ_EXT_S hdr;
  OqaPublishFn publishModel;
  OqaDeleteFn deleteModel;
  OqaRunFn runModel;
  XQPool* pool;  // "ZOVOQACLIXqtsPubPool"
  XQJnl* journal;
  XqedcmExt* xqedcm;
  ZovJzCliHelperExt* helper;
};
static_assert(offsetof(ZovOqaCliXqtsExt, publishModel) == offsetof(OqaXqtsExt, publishModel));
static_assert(offsetof(ZovOqaCliXqtsExt, runModel) == offsetof(OqaXqtsExt, runModel));

namespace xqtsbackend {

// The universal rows, all added in one bulk operation on a cursor with the
// rows bound column-wise from one zero-filled block of n x 8000 bytes.
XQStatus columnWiseBulkInsert(OQASession* session, xqts::Connection& c, const std::string& quotedTable,
                              const char* text, int64_t textLength, int64_t payloadLength);

// 0 for a model table of one of the platform's layouts; 0x9ABFE090
// (journaled with the name) for another table; the query's failure.
XQStatus validateModelTableSchema(xqts::Connection& c, const std::string& quotedTable, const std::string& name,
                                  bool teradata);

}  // namespace xqtsbackend
