// The universal publisher's calls: its context with the connection, and the
// two operations.
#pragma once

#include <string>

#include "zovoqacli_publish.h"

namespace publish {

// A context for one call in a pool of its own; null without memory.
ZOVOQACliPublishContext* newContext(ZOVOQACliPublishExt* ext, XQJnl* jnl);
// Frees the statement's resources, the statement, the connection (after a
// disconnect), the environment and the context's pool.
void freeContext(ZOVOQACliPublishContext* ctx);

// Environment, connection, connect and statement: 0, or the status of the
// step that failed (0x803FC003 empty connection text, 0x9ABFE03F a failed
// connect, 0x803FC002 no memory, a table-services status otherwise).
XQStatus connectToDatabase(ZOVOQACliPublishContext* ctx, DBConnOpts* options);
XQStatus buildXQTSConnectionString(ZOVOQACliPublishContext* ctx, DBConnOpts* options, XQChar** text);

// Runs a statement text (UTF-8) directly on the context's statement.
XQStatus execDirect(ZOVOQACliPublishContext* ctx, const std::string& sql);

XQStatus publishModelUniversal(ZOVOQACliPublishExt* ext, DBConnOpts* options, const char* table,
                               const void* payload, int64_t payloadLength, XQJnl* jnl);
XQStatus deleteModelUniversal(ZOVOQACliPublishExt* ext, DBConnOpts* options, const char* table, XQJnl* jnl);

}  // namespace publish
