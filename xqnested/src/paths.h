// Paths and their tokens.
#pragma once

#include "xqnested.h"

// Declares the calls that make tokens, gather them into paths and read them back. A token belongs
// to its caller until appendToken or setToken succeeds, and to the path from then on. getToken
// only lends a token, and destroyPath ends the path with all tokens in it. Every call needs a
// valid ext for logging, except stringifyPath, which ignores its arguments.
XQStatus newFieldToken(NestedExt* ext, XQPool* pool, const XQU8String* name, PathToken** out);
XQStatus newIndexToken(NestedExt* ext, XQPool* pool, int64_t index, PathToken** out);
XQStatus destroyToken(NestedExt* ext, PathToken* token);
int32_t getTokenID(NestedExt* ext, const PathToken* token);
XQU8String* getTokenField(NestedExt* ext, const PathToken* token);
int64_t getTokenIndex(NestedExt* ext, const PathToken* token);
XQStatus newPath(NestedExt* ext, XQPool* pool, PathList** out, XQJnl* jnl);
XQStatus destroyPath(NestedExt* ext, PathList* path);
XQStatus clearPath(NestedExt* ext, PathList* path, uint64_t keep);
XQStatus tokenizePath(NestedExt* ext, PathList* path, const XQU8String* text, XQJnl* jnl);
XQStatus stringifyPath(NestedExt* ext, ...);
int64_t pathLength(NestedExt* ext, PathList* path);
XQStatus getToken(NestedExt* ext, PathList* path, int64_t position, PathToken** out);
XQStatus setToken(NestedExt* ext, PathList* path, int64_t position, PathToken* token);
XQStatus appendToken(NestedExt* ext, PathList* path, PathToken* token);
XQStatus appendPath(NestedExt* ext, PathList* path, PathList* other);
