// Paths: sequences of field and index tokens, built token by token or by
// splitting a text at its dots.
#include "paths.h"

#include "xq/log.h"
#include "xq/status.h"

using namespace xq;
using namespace xqn;

namespace {

// Builds and edits paths, each an array of pointers to field or index tokens. A token starts out
// with its caller and passes to the path when appendToken or setToken puts it in; clearPath and
// destroyPath then destroy it with the rest. tokenizePath and appendPath are built on the same
// token calls, so they follow the same ownership rule and destroy a token that could not be
// appended. Tokens and paths remember the pool they came from, and their blocks go back to that
// pool.
void* poolAlloc(XQPool* pool, size_t size) {
  return slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, size, POOL_ZERO_FILL);
}
void poolFree(XQPool* pool, void* block) { slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, block); }

#define FAIL(status, ...) XQ_LOG_STATUS(ext->logger, XQ_LOG_ERROR, (status)__VA_OPT__(, ) __VA_ARGS__)

XQStatus nullArgument(NestedExt* ext) {
  FAIL(NESTED_NULL_ARGUMENT);
  return NESTED_NULL_ARGUMENT;
}

// The block is zero-filled, so value is empty until the caller sets it. The pool is stored because
// destroyToken is not told which one to use.
PathToken* allocToken(NestedExt* ext, XQPool* pool, int32_t kind) {
  PathToken* t = static_cast<PathToken*>(poolAlloc(pool, sizeof(PathToken)));
  if (!t) {
    FAIL(XQS_NOMEM);
    FAIL(NESTED_ALLOC_FAILED, "PathToken");
    return nullptr;
  }
  t->kind = kind;
  t->pool = pool;
  return t;
}

// Journal and log of a failed tokenizePath after its first step.
XQStatus tokenizeFailed(NestedExt* ext, XQJnl* jnl, XQStatus rc) {
  if (jnl) xqlStatusToJnl(jnl, XQ_SEV_ERROR, NESTED_CREATE_FAILED, "PathList");
  XQ_LOG(ext->logger, XQ_LOG_TRACE, "<< 0x%x=tokenizePath()", rc);
  return rc;
}

}  // namespace

// The caller owns the new token until it is placed in a path. On failure *out stays null and
// nothing is left allocated for the token.
XQStatus newFieldToken(NestedExt* ext, XQPool* pool, const XQU8String* name, PathToken** out) {
  if (out) *out = nullptr;
  if (!name || !out || !pool) return nullArgument(ext);
  if (!ext->strings) return XQS_UNAVAILABLE;
  PathToken* t = allocToken(ext, pool, TOKEN_FIELD);
  if (!t) return XQS_NOMEM;
  const XQStatus rc = ext->strings->u8StringCreate(ext->strings, &t->value.field, pool, name->text, name->length, 1);
  if (rc != 0) {
    FAIL(rc);
    FAIL(NESTED_CREATE_FAILED, "PathToken Field");
    // Cleared so that destroyToken frees only the block and does not release a string whose
    // creation failed.
    t->value.field = nullptr;
    destroyToken(ext, t);
    return rc;
  }
  *out = t;
  return 0;
}

// The index is stored unchecked, so negative values are accepted.
XQStatus newIndexToken(NestedExt* ext, XQPool* pool, int64_t index, PathToken** out) {
  if (out) *out = nullptr;
  if (!out || !pool) return nullArgument(ext);
  PathToken* t = allocToken(ext, pool, TOKEN_INDEX);
  if (!t) return XQS_NOMEM;
  t->value.index = index;
  *out = t;
  return 0;
}

// Null is accepted and gives 0. The block is freed even if releasing the name fails, so the token
// must not be used again whatever status comes back.
XQStatus destroyToken(NestedExt* ext, PathToken* token) {
  XQStatus rc = 0;
  if (token) {
    // The kind is tested first, because an index token has a number and no object to release.
    if (token->kind == TOKEN_FIELD && token->value.field) rc = releaseObject(token->value.field);
    poolFree(token->pool, token);
  }
  XQ_LOG(ext->logger, XQ_LOG_FINER, "<< 0x%x=destroyToken()", rc);
  return rc;
}

// Gives 0 for a null token.
int32_t getTokenID(NestedExt* ext, const PathToken* token) {
  const int32_t kind = token ? token->kind : 0;
  XQ_LOG(ext->logger, XQ_LOG_FINER, "<< %d=getTokenID()", kind);
  return kind;
}

// The name still belongs to the token and is not to be used after the token is destroyed. Null is
// returned for a null token or one of another kind.
XQU8String* getTokenField(NestedExt* ext, const PathToken* token) {
  XQU8String* name = token && token->kind == TOKEN_FIELD ? token->value.field : nullptr;
  XQ_LOG(ext->logger, XQ_LOG_FINER, "<< 0x%p=getTokenField()", name);
  return name;
}

// A result of 0 is ambiguous: it may be a real index 0, a null token or a field token. Check the
// kind with getTokenID first where that matters.
int64_t getTokenIndex(NestedExt* ext, const PathToken* token) {
  const int64_t index = token && token->kind == TOKEN_INDEX ? token->value.index : 0;
  XQ_LOG(ext->logger, XQ_LOG_FINER, "<< %lld=getTokenIndex()", static_cast<long long>(index));
  return index;
}

// A null pool falls back to the pool of ext. Errors go to the log and, if jnl is given, to the
// journal as well.
XQStatus newPath(NestedExt* ext, XQPool* pool, PathList** out, XQJnl* jnl) {
  XQ_LOG(ext->logger, XQ_LOG_TRACE, ">> newPath(0x%p, 0x%p)", pool, jnl);
  XQStatus rc = 0;
  bool journalStatus = true;
  PathList* path = nullptr;
  if (!out) {
    rc = nullArgument(ext);
  } else {
    *out = nullptr;
    if (!pool) pool = ext->pool;
    path = static_cast<PathList*>(poolAlloc(pool, sizeof(PathList)));
    if (!path) {
      rc = XQS_NOMEM;
      FAIL(XQS_NOMEM);
      FAIL(NESTED_ALLOC_FAILED, "PathList");
    } else {
      path->pool = pool;
      path->tokens = sfArrayInitCapacity(nullptr, 5, ext->jnl);
      if (!path->tokens) {
        rc = NESTED_CREATE_FAILED;
        // The status here is already NESTED_CREATE_FAILED, which is journalled below with the name
        // "PathList". Journalling rc too would enter the same code twice; running out of memory,
        // by contrast, gives two entries, the cause and then the failed creation.
        journalStatus = false;
        FAIL(NESTED_CREATE_FAILED, "PathList SFArray");
      }
    }
  }
  if (rc != 0) {
    if (jnl) {
      if (journalStatus) xqlStatusToJnl(jnl, XQ_SEV_ERROR, rc);
      xqlStatusToJnl(jnl, XQ_SEV_ERROR, NESTED_CREATE_FAILED, "PathList");
    }
    // Also covers a path whose array could not be made, since destroyPath skips a null tokens
    // field.
    if (path) destroyPath(ext, path);
    path = nullptr;
  } else {
    *out = path;
  }
  XQ_LOG(ext->logger, XQ_LOG_TRACE, "<< 0x%x=newPath(path=0x%p)", rc, path);
  return rc;
}

// Works from the inside out: tokens, array, then the path's own block. The tokens are reached
// through the array, and the pool is read from the block, so neither may go earlier. The block is
// freed whatever the earlier steps answered, and the first failure is returned.
XQStatus destroyPath(NestedExt* ext, PathList* path) {
  XQ_LOG(ext->logger, XQ_LOG_TRACE, ">> destroyPath(0x%p)", path);
  if (!path) return nullArgument(ext);
  XQStatus rc = 0;
  if (path->tokens) {
    rc = clearPath(ext, path, 0);
    const XQStatus rc2 = sfArrayDestroy(path->tokens);
    if (rc == 0) rc = rc2;
  }
  poolFree(path->pool, path);
  XQ_LOG(ext->logger, XQ_LOG_TRACE, "<< 0x%x=destroyPath()", rc);
  return rc;
}

// Every token is destroyed even when one fails: a destroyed token is gone
// whatever its release answered, and must not stay behind in the array.
XQStatus clearPath(NestedExt* ext, PathList* path, uint64_t keep) {
  XQ_LOG(ext->logger, XQ_LOG_TRACE, ">> clearPath(0x%p, %d)", path, int(keep & 0xFF));
  if (!path) return nullArgument(ext);
  XQStatus first = 0;
  // The loop does not shrink the array, so this count and the positions stay valid throughout.
  const int64_t n = pathLength(ext, path);
  for (int64_t i = 0; i < n; ++i) {
    PathToken* t = nullptr;
    XQStatus rc = getToken(ext, path, i, &t);
    const char* step = "getToken";
    if (rc == 0) {
      rc = destroyToken(ext, t);
      step = "destroyToken";
    }
    if (rc != 0) {
      FAIL(NESTED_STEP_FAILED, "clearPath", step, rc);
      if (first == 0) first = rc;
    }
  }
  // Until this call the array still holds the addresses of destroyed tokens, so nothing may read
  // the path between the loop and here.
  if (const XQStatus rc = sfArrayRemoveAllKeep(path->tokens, keep)) {
    FAIL(NESTED_STEP_FAILED, "clearPath", "sfArrayRemoveAllKeep", rc);
    if (first == 0) first = rc;
  }
  XQ_LOG(ext->logger, XQ_LOG_TRACE, "<< 0x%x=clearPath()", first);
  return first;
}

XQStatus stringifyPath(NestedExt*, ...) { return XQS_UNSUPPORTED; }

int64_t pathLength(NestedExt* ext, PathList* path) {
  const int64_t n = path ? sfArrayCount(path->tokens) : 0;
  XQ_LOG(ext->logger, XQ_LOG_FINER, "<< %lld=pathLength()", static_cast<long long>(n));
  return n;
}

// Lends the token: it stays in the path, and the caller must not destroy it. On any failure *out
// is null if out was given.
XQStatus getToken(NestedExt* ext, PathList* path, int64_t position, PathToken** out) {
  if (out) *out = nullptr;
  if (!out || !path) return nullArgument(ext);
  // Preset so that a negative position, for which the array is not asked, is reported as
  // XQS_INVALID.
  XQStatus rc = XQS_INVALID;
  // Positions count from 0; the array's own "last element" code is no position.
  const uint64_t v = position >= 0 ? sfArraySubscript(path->tokens, position, &rc) : 0;
  if (rc == XQS_INVALID) {
    FAIL(XQS_INVALID);
    return rc;
  }
  if (rc != 0) {
    FAIL(rc);
    FAIL(NESTED_CALL_FAILED, "getToken", "sfArraySubscript", rc);
    return rc;
  }
  // A zero element is an error, so a caller that gets status 0 can use the token without a null
  // check.
  if (!v) {
    FAIL(NESTED_NULL_ELEMENT, static_cast<long long>(position));
    return NESTED_NULL_ELEMENT;
  }
  *out = reinterpret_cast<PathToken*>(v);
  return 0;
}

// Replaces the token at a position and destroys the one that stood there. If the position is
// refused or the update fails, the path does not take the new token and the caller still owns it.
XQStatus setToken(NestedExt* ext, PathList* path, int64_t position, PathToken* token) {
  XQ_LOG(ext->logger, XQ_LOG_TRACE, ">> setToken(0x%p, %lld, 0x%p)", path, static_cast<long long>(position), token);
  if (!token || !path) return nullArgument(ext);
  XQStatus rc = XQS_INVALID;
  uint64_t old = 0;
  if (position >= 0) {
    // The token that already stands there stays: replacing it by itself
    // would destroy it and leave it freed in the path.
    if (sfArraySubscript(path->tokens, position, &rc) == reinterpret_cast<uint64_t>(token) && rc == 0) return 0;
    old = sfArrayUpdateValue(path->tokens, position, reinterpret_cast<uint64_t>(token), &rc);
  }
  // The log gets the position and the current count: position -1 in a path of three tokens is
  // reported with -1 and 3.
  if (rc == XQS_INVALID) {
    FAIL(XQS_INVALID);
    FAIL(NESTED_BAD_POSITION, static_cast<long long>(position), static_cast<long long>(sfArrayCount(path->tokens)));
    return rc;
  }
  if (rc != 0) {
    FAIL(rc);
    FAIL(NESTED_CALL_FAILED, "setToken", "sfArrayUpdateValue", rc);
    return rc;
  }
  // The new token is already in the path by now, so an error from here concerns only the old one;
  // the caller must not destroy the new token because of it.
  rc = destroyToken(ext, reinterpret_cast<PathToken*>(old));
  if (rc != 0) FAIL(NESTED_CALL_FAILED, "setToken", "destroyToken", rc);
  XQ_LOG(ext->logger, XQ_LOG_TRACE, "<< 0x%x=setToken()", rc);
  return rc;
}

// On success the path owns the token. On failure it stays with the caller, which is why appendPath
// and tokenizePath destroy it themselves.
XQStatus appendToken(NestedExt* ext, PathList* path, PathToken* token) {
  if (!token || !path) return nullArgument(ext);
  const XQStatus rc = sfArrayAppend(path->tokens, reinterpret_cast<uint64_t>(token));
  if (rc != 0) {
    FAIL(rc);
    FAIL(NESTED_CALL_FAILED, "appendToken", "sfArrayAppend", rc);
  }
  return rc;
}

// Copies each token instead of sharing it, since both paths destroy their tokens and a shared one
// would be destroyed twice. The copies come from the pool of the receiving path. The first failure
// ends the loop, and tokens appended before it remain.
XQStatus appendPath(NestedExt* ext, PathList* path, PathList* other) {
  XQ_LOG(ext->logger, XQ_LOG_TRACE, ">> appendPath(0x%p, 0x%p)", path, other);
  if (!other || !path) return nullArgument(ext);
  XQStatus rc = 0;
  const int64_t n = pathLength(ext, other);  // taken once: a path appended to itself doubles
  for (int64_t i = 0; i < n && rc == 0; ++i) {
    PathToken* t = nullptr;
    PathToken* copy = nullptr;
    const char* step = "getToken";
    rc = getToken(ext, other, i, &t);
    if (rc == 0 && t->kind == TOKEN_FIELD) {
      step = "newFieldToken";
      rc = newFieldToken(ext, path->pool, t->value.field, &copy);
    } else if (rc == 0) {
      step = "newIndexToken";
      rc = newIndexToken(ext, path->pool, t->value.index, &copy);
    }
    if (rc == 0) {
      step = "appendToken";
      rc = appendToken(ext, path, copy);
      if (rc != 0) destroyToken(ext, copy);
    }
    if (rc != 0) FAIL(NESTED_CALL_FAILED, "appendPath", step, rc);
  }
  XQ_LOG(ext->logger, XQ_LOG_TRACE, "<< 0x%x=appendPath()", rc);
  return rc;
}

// Turns "items.3.name" into a field, the index 3 and a field, added after whatever the path
// already holds. Null or empty text only gives a warning and status 0, with the path unchanged. If
// a piece fails, the tokens of the pieces before it stay in the path.
XQStatus tokenizePath(NestedExt* ext, PathList* path, const XQU8String* text, XQJnl* jnl) {
  if (text)
    XQ_LOG(ext->logger, XQ_LOG_TRACE, ">> tokenizePath(0x%p, %.*hs)", path, int(text->length), text->text);
  else
    XQ_LOG(ext->logger, XQ_LOG_TRACE, ">> tokenizePath(0x%p, null str)", path);
  if (!path) return nullArgument(ext);
  if (!text || text->length <= 0) {
    if (jnl) xqlStatusToJnl(jnl, XQ_SEV_WARNING, NESTED_EMPTY_PATH);
    XQ_LOG_STATUS(ext->logger, XQ_LOG_WARN, NESTED_EMPTY_PATH);
    return 0;
  }
  auto convert = ext->nls ? slotFn<NlsStringToIntmaxFn>(ext->nls, NLS_STRING_TO_INTMAX) : nullptr;
  // All helpers are checked before the first piece, so a missing one cannot leave the path half
  // extended.
  if (!ext->zel || !ext->numbers || !convert || !ext->strings) {
    FAIL(NESTED_CALL_FAILED, "tokenizePath", "xqnlsGetZELSMH", XQS_UNAVAILABLE);
    return tokenizeFailed(ext, jnl, XQS_UNAVAILABLE);
  }
  XQU8String piece;
  XQSplitIterator it;
  XQStatus rc = ext->strings->u8StringInitEmpty(ext->strings, &piece, path->pool, nullptr, 0);
  if (rc == 0) rc = ext->strings->splitStart(text, &it);
  if (rc != 0) {
    FAIL(NESTED_CALL_FAILED, "tokenizePath", "splitStart", rc);
    return tokenizeFailed(ext, jnl, rc);
  }
  // The same piece is filled anew on each turn, so its text must be used before the next call.
  while (it.next(&it, ".", 1, &piece)) {
    // Taken before the piece is added, so it is the position the piece would have had. If the
    // third piece of a text fails on a path that was empty, the messages show 2.
    const long long count = sfArrayCount(path->tokens);
    intmax_t value = 0;
    int32_t indicator = 0;
    PathToken* token = nullptr;
    const char* step;
    rc = convert(ext->zel, ext->numbers, piece.text, piece.length, 0, &value, &indicator);
    // The conversion decides the kind of token: a piece that is no number becomes a field name.
    if (rc == XQS_NO_NUMBER) {
      step = "newFieldToken";
      // Passes the path's own pool, so the token's memory comes from the same place as that of the
      // path.
      rc = newFieldToken(ext, path->pool, &piece, &token);
    } else if (rc == XQS_NUMBER_TOO_LARGE) {
      if (jnl) {
        xqlStatusToJnl(jnl, XQ_SEV_ERROR, rc);
        xqlStatusToJnl(jnl, XQ_SEV_ERROR, NESTED_BAD_PIECE, int(piece.length), piece.text, count);
      }
      FAIL(rc);
      FAIL(NESTED_BAD_PIECE, int(piece.length), piece.text, count);
      // A number that does not fit is an error and is not taken as a field name instead.
      return tokenizeFailed(ext, jnl, rc);
    } else if (rc != 0) {
      FAIL(rc);
      FAIL(NESTED_CALL_FAILED, "tokenizePath", "xqnlsStringToIntmax", rc);
      FAIL(NESTED_BAD_PIECE, int(piece.length), piece.text, count);
      return tokenizeFailed(ext, jnl, rc);
    } else if (indicator == 0) {
      // A conversion without a value gives no token; the piece is refused
      // rather than dropped.
      FAIL(NESTED_BAD_PIECE, int(piece.length), piece.text, count);
      return tokenizeFailed(ext, jnl, NESTED_BAD_PIECE);
    } else {
      step = "newIndexToken";
      rc = newIndexToken(ext, path->pool, value, &token);
    }
    if (rc == 0) {
      step = "appendToken";
      rc = appendToken(ext, path, token);
      if (rc != 0) destroyToken(ext, token);
    }
    if (rc != 0) {
      FAIL(NESTED_CALL_FAILED, "tokenizePath", step, rc);
      return tokenizeFailed(ext, jnl, rc);
    }
  }
  XQ_LOG(ext->logger, XQ_LOG_TRACE, "<< 0x%x=tokenizePath()", 0);
  return 0;
}
