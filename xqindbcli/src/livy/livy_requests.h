// The bodies the Livy client sends: the session request written into a
// request's JSON writer, and the token request's form.
#pragma once

#include <cstdint>

#include "oqa_records.h"
#include "xq/types.h"
#include "xqejson.h"

// Writes the members of a session request into the writer's open object:
// heartbeatTimeoutInSecond, name, kind, the driver and executor resources
// (the session's values, else the Spark properties', else the defaults),
// proxyUser and queue when set, and conf. When no Spark property names the
// driver cores, an entry with the driver cores sent is appended to the
// session's properties first (kept for later starts).
XQStatus createStartSessionRequestData(OQASession* session, XQEJsonWriter* writer);

// The client-credentials form of the token request, UTF-8 in the pool: the
// session user, the connection options' scope and the secret, each value
// percent-encoded on its own through the URI extension (loaded for the
// call), so that no value can add or change a field.
XQStatus azureTokenForm(OQASession* session, const char* secret, int64_t secretLength, XQPool* pool, char** form,
                        int64_t* formLength, XQJnl* jnl);
