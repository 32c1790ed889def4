// Commands the caller names, with up to six text arguments or with bytes and
// numbers: the reply either copied into the caller's pool or handed in place
// to the caller's callback. Each first takes the replies that appended
// commands still owe, so that the reply it reads is its own.
#include <cmath>
#include <cstring>
#include <limits>

#include "rediscmd.h"
#include "redistext.h"

using namespace xq;
using namespace redis;

namespace redis {

// Walks format once with k as the cursor into kinds: each conversion must match the kind k stands
// on, then k moves on. The match matters because the values behind the format are passed as
// variadic arguments, which are read by the format's word alone. The character right after '%'
// must be the conversion itself, so "%5s" or "%-s" is refused. "%s %s:%b" takes "ssb"; "%s %s"
// does not, since 'b' is left over.
bool formatTakes(const char* format, const char* kinds, bool* wide) {
  const char* k = kinds;
  for (const char* p = format; *p; ++p) {
    if (*p != '%') continue;
    // A format ending in a lone '%' puts p on the terminator here. That matches no kind, so one of
    // the returns below is taken before the loop could step past the end.
    ++p;
    if (*p == '%') continue;
    // More conversions than values: the extra one would read an argument that was not passed.
    if (*k == 0) return false;
    switch (*k) {
      case 'i':
        if (*p == 'd') {
          if (wide) *wide = false;
        } else if (p[0] == 'l' && p[1] == 'l' && p[2] == 'd') {
          if (wide) *wide = true;
          // Leaves p on the 'd' of "%lld"; the loop's own step then moves past it.
          p += 2;
        } else {
          return false;
        }
        break;
      default:
        if (*p != *k) return false;  // 's', 'b', 'f'
    }
    ++k;
  }
  // Kinds left over mean that the format would drop a value the caller gave, which is refused as
  // well.
  return *k == 0;
}

// Returns the status it reports, so callers can write f.fail(refused(inst, jnl)) in one step.
XQStatus refused(RedisInstance* inst, XQJnl* jnl) {
  XQ_REPORT(inst->logger, jnl, REDIS_BAD_ARGUMENT);
  return REDIS_BAD_ARGUMENT;
}

// Positions count from 1 and leave the command out: with {s1, b1, b2} and b1 null, the report says
// position 2 of 3. Pointers are checked without their lengths, so an empty byte value still needs
// a pointer that is not null.
XQStatus checkArguments(RedisInstance* inst, XQJnl* jnl, const char* function, const char* command,
                        std::initializer_list<const void*> args) {
  int position = 0;
  for (const void* a : args) {
    ++position;
    if (a) continue;
    XQ_REPORT(inst->logger, jnl, REDIS_ARG_MISSING, function, static_cast<int>(args.size()), command, position);
    return REDIS_BAD_ARGUMENT;
  }
  return 0;
}

}  // namespace redis

namespace {

// What a command needs before its send: its null checks done by the caller,
// the argument that may be the caller's format with the kinds of the values
// that format must take (null kinds: no caller's format offered), and the
// value sent as an LZ4 block.
struct Plan {
  // The first kind is the command's, and the argument that serves as the format has none: "ssb"
  // stands for command, second text, bytes.
  const char* kinds = nullptr;
  const char* format = nullptr;  // the candidate caller's format
  const char* lz4Source = nullptr;
  uint64_t lz4Size = 0;
  // This flag alone decides whether sendCommand compresses; the source and size are not looked at
  // without it.
  bool lz4 = false;
};

// Connects, takes the replies still owed, compresses, checks a caller's
// format and sends: send(callerFormat or null, wide) makes the command on the
// frame. true with a reply that is no error reply; false with the status
// for the exit path (0: the frame's own).
template <class Send>
bool sendCommand(Frame& f, RedisInstance* inst, XQJnl* jnl, const Plan& plan, LZ4Value& block, XQStatus* failure,
                 Send&& send) {
  *failure = 0;
  // failure is still 0 here, which leaves the status to the frame.
  if (!f.connect()) return false;
  // Replies come back in the order of their commands, so one still owed to an append would be read
  // as the answer to this command. The drain therefore has to come before the send, and a failed
  // drain ends the command unsent.
  if ((*failure = redisInstFlushReplies(inst, jnl)) != 0) return false;
  // Compression comes before the send because the send callbacks read block() and length() from
  // this same object.
  if (plan.lz4 && (*failure = block.compress(jnl, f.function(), plan.lz4Source, plan.lz4Size)) != 0) return false;
  // The first character decides: "%s %s" is taken as a format, "user:1" as a plain text. Where a
  // format is offered, a text such as "%abc" also counts as one and is refused by the check below,
  // not sent as a value.
  const bool custom = plan.kinds && plan.format && plan.format[0] == '%';
  bool wide = false;
  if (custom && !formatTakes(plan.format, plan.kinds, &wide)) {
    *failure = refused(inst, jnl);
    return false;
  }
  // A null format tells the callback to use its own layout, in which the candidate argument is
  // sent as an ordinary value. wide has a meaning just for formats with an 'i' kind.
  return send(custom ? plan.format : nullptr, wide);
}

// ------------------------------------------------------------ copied replies

struct Places {
  // The pool is required even when no text is asked for; each of the other places may be null.
  XQPool* pool;
  int32_t* type;
  int64_t* integer;
  double* dbl;
  char** text;
};

// The generic command: texts args (the first may be the caller's format when
// offered), an LZ4 block of lz4 when given.
XQStatus runCopied(RedisInstance* inst, XQJnl* jnl, const char* N, const char* command,
                   std::initializer_list<const char*> args, bool formatOffered, const Places& out,
                   bool lz4Member = false, const char* lz4 = nullptr) {
  // Cleared before the first check, so every failure below leaves the caller a null text, not an
  // old pointer.
  if (out.text) *out.text = nullptr;
  Frame f(inst, jnl, N, command, REDIS_COMMAND_FAILED);
  if (!command || !out.pool) return f.fail(refused(inst, jnl));
  // lz4Member says that the command has a value to compress, lz4 is that value. Keeping them apart
  // lets a null value be counted and reported as a missing argument; after the check loop, a null
  // lz4 means there is no such member.
  const int n = static_cast<int>(args.size()) + (lz4Member ? 1 : 0);
  // Room for the six arguments of the largest command and a spare. Unused places stay null, so
  // with no arguments a[0], the format candidate, is null too.
  const char* a[7] = {};
  int i = 0;
  for (const char* s : args) a[i++] = s;
  if (lz4Member) a[i] = lz4;
  for (int k = 0; k < n; ++k) {
    if (a[k]) continue;
    XQ_REPORT(inst->logger, jnl, REDIS_ARG_MISSING, N, n, command, k + 1);
    return f.fail(REDIS_BAD_ARGUMENT);
  }
  // Kinds of a caller's format: the command and the texts after the first,
  // the LZ4 block as bytes.
  char kinds[8] = "sssssss";
  // n kinds are right although there are n arguments and a command: a[0] is the format itself and
  // takes no kind. For n = 3 the kinds are "sss", for command, a[1] and a[2]; with an LZ4 member
  // they become "ssb".
  kinds[n] = 0;
  if (lz4Member) kinds[n - 1] = 'b';
  // The size takes in the terminating zero, so "abc" is compressed as 4 bytes and the unpacked
  // value ends as a C string.
  Plan plan{formatOffered ? kinds : nullptr, a[0], lz4, lz4 ? std::strlen(lz4) + 1 : 0, lz4 != nullptr};
  LZ4Value block(inst);
  XQStatus failure = 0;
  const bool ok = sendCommand(f, inst, jnl, plan, block, &failure, [&](const char* format, bool) {
    if (lz4) {
      // This branch is laid out for exactly two texts before the block. "%b" takes two variadic
      // values, a pointer and a size_t, hence the separate length.
      const char* b = block.block();
      const size_t bl = block.length();
      return format ? f.command(format, command, a[1], b, bl) : f.command("%s %s %s %b", command, a[0], a[1], b, bl);
    }
    if (format) {
      // a[0] is the format here, so the values start at a[1]. Formats are offered from two
      // arguments up, which makes 2 the smallest case and the default the one for 6.
      switch (n) {
        case 2: return f.command(format, command, a[1]);
        case 3: return f.command(format, command, a[1], a[2]);
        case 4: return f.command(format, command, a[1], a[2], a[3]);
        case 5: return f.command(format, command, a[1], a[2], a[3], a[4]);
        default: return f.command(format, command, a[1], a[2], a[3], a[4], a[5]);
      }
    }
    // Each "%s" that stands between spaces becomes one argument of the command, whatever spaces
    // its value holds. A command of two words given as command would thus go out as a single
    // argument.
    switch (n) {
      case 0: return f.command("%s", command);
      case 1: return f.command("%s %s", command, a[0]);
      case 2: return f.command("%s %s %s", command, a[0], a[1]);
      case 3: return f.command("%s %s %s %s", command, a[0], a[1], a[2]);
      case 4: return f.command("%s %s %s %s %s", command, a[0], a[1], a[2], a[3]);
      case 5: return f.command("%s %s %s %s %s %s", command, a[0], a[1], a[2], a[3], a[4]);
      default: return f.command("%s %s %s %s %s %s %s", command, a[0], a[1], a[2], a[3], a[4], a[5]);
    }
  });
  if (!ok) return f.fail(failure);
  const redisReply* r = f.reply();
  // These are copied whatever the kind of reply, so the caller has to read type first to know
  // which of them carries the answer.
  if (out.type) *out.type = r->type;
  if (out.integer) *out.integer = r->integer;
  if (out.dbl) *out.dbl = r->dval;
  // A nil, an integer or an array gives no text: the call succeeds and *text stays null. An empty
  // string reply has a str and goes on to the copy, so type and text together tell it from nil.
  const bool hasText = r->str != nullptr && r->type != REDIS_REPLY_NIL;
  if (!hasText) {
    XQ_LOG(inst->logger, XQ_LOG_FINER, "%hs, %hs reply: <empty string>", N, command);
    return 0;
  }
  XQ_LOG(inst->logger, XQ_LOG_FINER, "%hs, %hs reply: %hs", N, command, r->str);
  if (!out.text) return 0;
  *out.text = poolDup(out.pool, r->str, r->len);
  // A null copy is treated as a failed allocation. type, integer and dbl are already filled by
  // then.
  if (*out.text) return 0;
  XQ_REPORT(inst->logger, jnl, REDIS_STEP_FAILED, N, "xqmAlloc");
  XQ_REPORT(inst->logger, jnl, XQS_NO_BLOCK);
  return f.exit();
}

// ------------------------------------------------------------ reply callbacks

// A command whose reply goes to the callback; send(format or null, wide)
// makes the command on the frame.
template <class Send>
XQStatus runWithCallback(RedisInstance* inst, XQJnl* jnl, const char* N, const char* command,
                         std::initializer_list<const void*> checked, const Plan& plan, RedisReplyCallback cb,
                         void* ctx, Send&& send) {
  // The frame holds the reply, so it has to outlive the callback. The argument checks come before
  // sendCommand, so a refused call neither connects nor drains owed replies.
  Frame f(inst, jnl, N, command, REDIS_COMMAND_FAILED);
  if (!command) return f.fail(refused(inst, jnl));
  if (XQStatus s = checkArguments(inst, jnl, N, command, checked)) return f.fail(s);
  // 2147483647 is the largest signed 32-bit value, and LZ4's block functions take their sizes as
  // int. A source of exactly that size passes this check; one byte more is refused before
  // connecting.
  if (plan.lz4 && plan.lz4Size > 2147483647u) return f.fail(refused(inst, jnl));
  // Declared out here so that the compressed bytes live through the whole send. Plans without lz4
  // leave it unused.
  LZ4Value block(inst);
  XQStatus failure = 0;
  if (!sendCommand(f, inst, jnl, plan, block, &failure,
                   [&](const char* format, bool wide) { return send(f, format, wide, block); }))
    return f.fail(failure);
  redisReply* r = f.reply();
  if (r->str) XQ_LOG(inst->logger, XQ_LOG_TRACE, "%hs, %hs reply len=%lld", N, command, (long long)r->len);
  // Without a callback the command has still been carried out; its reply is just dropped.
  if (!cb) return 0;
  // The callback gets the frame's own reply, valid during the call, and must copy what it wants to
  // keep. A result other than 0 becomes the status although the server has already run the
  // command, so a retry runs it twice.
  if (XQStatus s = static_cast<XQStatus>(cb(ctx, r))) return f.fail(s);
  return 0;
}

// Keeps both pointers without copying: kinds is a literal and format the caller's argument, which
// lasts for the call. An ordinary text may be passed as format, since sendCommand decides whether
// it is one.
Plan callerFormat(const char* kinds, const char* format) {
  Plan p;
  p.kinds = kinds;
  p.format = format;
  return p;
}

inline const char* bytes(const void* b) { return static_cast<const char*>(b); }

}  // namespace

extern "C" {

// ------------------------------------------------------------ generic commands

XQStatus redisInstRunCmd0(RedisInstance* inst, XQJnl* jnl, const char* command, XQPool* pool, int32_t* type,
                          int64_t* integer, double* dbl, char** text) {
  return runCopied(inst, jnl, "redisInstRunCmd0", command, {}, false, {pool, type, integer, dbl, text});
}

XQStatus redisInstRunCmd1(RedisInstance* inst, XQJnl* jnl, const char* command, const char* a1, XQPool* pool,
                          int32_t* type, int64_t* integer, double* dbl, char** text) {
  // a1 is not offered as a format, so it goes out as a value even when it starts with '%'.
  return runCopied(inst, jnl, "redisInstRunCmd1", command, {a1}, false, {pool, type, integer, dbl, text});
}

XQStatus redisInstRunCmd2(RedisInstance* inst, XQJnl* jnl, const char* command, const char* a1, const char* a2,
                          XQPool* pool, int32_t* type, int64_t* integer, double* dbl, char** text) {
  // From two arguments up, a1 may be the format for the rest. With command "GET", a1 "%s user:%s"
  // and a2 "7", the kinds are "ss" and the server gets GET user:7; a1 itself is not sent.
  return runCopied(inst, jnl, "redisInstRunCmd2", command, {a1, a2}, true, {pool, type, integer, dbl, text});
}

XQStatus redisInstRunCmd3(RedisInstance* inst, XQJnl* jnl, const char* command, const char* a1, const char* a2,
                          const char* a3, XQPool* pool, int32_t* type, int64_t* integer, double* dbl, char** text) {
  return runCopied(inst, jnl, "redisInstRunCmd3", command, {a1, a2, a3}, true, {pool, type, integer, dbl, text});
}

XQStatus redisInstRunCmd4(RedisInstance* inst, XQJnl* jnl, const char* command, const char* a1, const char* a2,
                          const char* a3, const char* a4, XQPool* pool, int32_t* type, int64_t* integer,
                          double* dbl, char** text) {
  return runCopied(inst, jnl, "redisInstRunCmd4", command, {a1, a2, a3, a4}, true,
                   {pool, type, integer, dbl, text});
}

XQStatus redisInstRunCmd5(RedisInstance* inst, XQJnl* jnl, const char* command, const char* a1, const char* a2,
                          const char* a3, const char* a4, const char* a5, XQPool* pool, int32_t* type,
                          int64_t* integer, double* dbl, char** text) {
  return runCopied(inst, jnl, "redisInstRunCmd5", command, {a1, a2, a3, a4, a5}, true,
                   {pool, type, integer, dbl, text});
}

XQStatus redisInstRunCmd6(RedisInstance* inst, XQJnl* jnl, const char* command, const char* a1, const char* a2,
                          const char* a3, const char* a4, const char* a5, const char* a6, XQPool* pool,
                          int32_t* type, int64_t* integer, double* dbl, char** text) {
  // Six is the most runCopied can send: both of its switches end there, so a seventh argument
  // needs new cases in each as well as room in its arrays.
  return runCopied(inst, jnl, "redisInstRunCmd6", command, {a1, a2, a3, a4, a5, a6}, true,
                   {pool, type, integer, dbl, text});
}

XQStatus redisInstRunCmd3LZ43(RedisInstance* inst, XQJnl* jnl, const char* command, const char* a1, const char* a2,
                              const char* a3, XQPool* pool, int32_t* type, int64_t* integer, double* dbl,
                              char** text) {
  // a3 travels apart from the list because it goes out compressed, yet it counts as argument 3 in
  // the null check and as the 'b' in the kinds "ssb".
  return runCopied(inst, jnl, "redisInstRunCmd3LZ43", command, {a1, a2}, true, {pool, type, integer, dbl, text},
                   true, a3);
}

// ------------------------------------------------------------ reply callbacks

XQStatus redisInstGetWithCallback(RedisInstance* inst, XQJnl* jnl, const char* key, RedisBytesCallback cb,
                                  void* ctx) {
  static const char* const N = "redisInstGetWithCallback";
  Frame f(inst, jnl, N, "GET", REDIS_GET_FAILED);
  // Refused without a position, as there is just one argument to name.
  if (!key) return f.fail(refused(inst, jnl));
  // sendCommand wants a block in any case; with an empty Plan nothing is compressed into it.
  LZ4Value none(inst);
  XQStatus failure = 0;
  if (!sendCommand(f, inst, jnl, Plan{}, none, &failure,
                   [&](const char*, bool) { return f.command("GET %s", key); }))
    return f.fail(failure);
  const redisReply* r = f.reply();
  const bool hasText = r->str != nullptr && r->type != REDIS_REPLY_NIL;
  if (r->str) XQ_LOG(inst->logger, XQ_LOG_TRACE, "%hs, %hs reply len=%lld", N, "GET", (long long)r->len);
  if (!cb) return 0;
  // The callback runs for a missing key too, with null and 0. A key that holds an empty string
  // gives a pointer that is not null and length 0, so the pointer tells the two apart.
  const XQStatus s = static_cast<XQStatus>(cb(ctx, hasText ? r->str : nullptr, hasText ? r->len : 0));
  return s ? f.fail(s) : 0;
}

XQStatus redisInstRunCmd0WithCallback(RedisInstance* inst, XQJnl* jnl, const char* command, RedisReplyCallback cb,
                                      void* ctx) {
  return runWithCallback(inst, jnl, "redisInstRunCmd0WithCallback", command, {}, Plan{}, cb, ctx,
                         [&](Frame& f, const char*, bool, LZ4Value&) { return f.command("%s", command); });
}

XQStatus redisInstRunCmd1sWithCallback(RedisInstance* inst, XQJnl* jnl, const char* command, const char* s1,
                                       RedisReplyCallback cb, void* ctx) {
  return runWithCallback(inst, jnl, "redisInstRunCmd1sWithCallback", command, {s1}, Plan{}, cb, ctx,
                         [&](Frame& f, const char*, bool, LZ4Value&) { return f.command("%s %s", command, s1); });
}

XQStatus redisInstRunCmd1bWithCallback(RedisInstance* inst, XQJnl* jnl, const char* command, const void* b1,
                                       uint64_t n1, RedisReplyCallback cb, void* ctx) {
  return runWithCallback(inst, jnl, "redisInstRunCmd1bWithCallback", command, {b1}, Plan{}, cb, ctx,
                         [&](Frame& f, const char*, bool, LZ4Value&) {
                           // "%b" reads a pointer and then a size_t from the variadic list, so the
                           // 64-bit length is converted to exactly that type. Zero bytes inside
                           // the value are kept, as the length decides where it ends.
                           return f.command("%s %b", command, bytes(b1), size_t(n1));
                         });
}

XQStatus redisInstRunCmd1s1bWithCallback(RedisInstance* inst, XQJnl* jnl, const char* command, const char* s1,
                                         const void* b1, uint64_t n1, RedisReplyCallback cb, void* ctx) {
  // s1 is sent as a value here even when it starts with '%'; the sibling with two byte values does
  // offer it as a format.
  return runWithCallback(inst, jnl, "redisInstRunCmd1s1bWithCallback", command, {s1, b1}, Plan{}, cb, ctx,
                         [&](Frame& f, const char*, bool, LZ4Value&) {
                           return f.command("%s %s %b", command, s1, bytes(b1), size_t(n1));
                         });
}

XQStatus redisInstRunCmd1s2bWithCallback(RedisInstance* inst, XQJnl* jnl, const char* command, const char* s1,
                                         const void* b1, uint64_t n1, const void* b2, uint64_t n2,
                                         RedisReplyCallback cb, void* ctx) {
  // The kinds "sbb" are command, b1 and b2. With s1 "%s h:%b %b", command "SET", b1 "k" and b2
  // "v", the server gets SET h:k v; with a plain s1 it is an argument of its own before the two.
  return runWithCallback(
      inst, jnl, "redisInstRunCmd1s2bWithCallback", command, {s1, b1, b2}, callerFormat("sbb", s1), cb, ctx,
      [&](Frame& f, const char* format, bool, LZ4Value&) {
        return format ? f.command(format, command, bytes(b1), size_t(n1), bytes(b2), size_t(n2))
                      : f.command("%s %s %b %b", command, s1, bytes(b1), size_t(n1), bytes(b2), size_t(n2));
      });
}

XQStatus redisInstRunCmd1s3bWithCallback(RedisInstance* inst, XQJnl* jnl, const char* command, const char* s1,
                                         const void* b1, uint64_t n1, const void* b2, uint64_t n2, const void* b3,
                                         uint64_t n3, RedisReplyCallback cb, void* ctx) {
  return runWithCallback(inst, jnl, "redisInstRunCmd1s3bWithCallback", command, {s1, b1, b2, b3},
                         callerFormat("sbbb", s1), cb, ctx, [&](Frame& f, const char* format, bool, LZ4Value&) {
                           return format ? f.command(format, command, bytes(b1), size_t(n1), bytes(b2), size_t(n2),
                                                     bytes(b3), size_t(n3))
                                         : f.command("%s %s %b %b %b", command, s1, bytes(b1), size_t(n1),
                                                     bytes(b2), size_t(n2), bytes(b3), size_t(n3));
                         });
}

XQStatus redisInstRunCmd2sWithCallback(RedisInstance* inst, XQJnl* jnl, const char* command, const char* s1,
                                       const char* s2, RedisReplyCallback cb, void* ctx) {
  return runWithCallback(inst, jnl, "redisInstRunCmd2sWithCallback", command, {s1, s2}, callerFormat("ss", s1), cb,
                         ctx, [&](Frame& f, const char* format, bool, LZ4Value&) {
                           return format ? f.command(format, command, s2) : f.command("%s %s %s", command, s1, s2);
                         });
}

XQStatus redisInstRunCmd2s1bWithCallback(RedisInstance* inst, XQJnl* jnl, const char* command, const char* s1,
                                         const char* s2, const void* b1, uint64_t n1, RedisReplyCallback cb,
                                         void* ctx) {
  // In the caller's format s2 and b1 follow the command, in that order; a format cannot reorder
  // them, since the kinds are matched from left to right.
  return runWithCallback(inst, jnl, "redisInstRunCmd2s1bWithCallback", command, {s1, s2, b1},
                         callerFormat("ssb", s1), cb, ctx, [&](Frame& f, const char* format, bool, LZ4Value&) {
                           return format ? f.command(format, command, s2, bytes(b1), size_t(n1))
                                         : f.command("%s %s %s %b", command, s1, s2, bytes(b1), size_t(n1));
                         });
}

XQStatus redisInstRunCmd2s1fWithCallback(RedisInstance* inst, XQJnl* jnl, const char* command, const char* s1,
                                         const char* s2, double number, RedisReplyCallback cb, void* ctx) {
  return runWithCallback(inst, jnl, "redisInstRunCmd2s1fWithCallback", command, {s1, s2}, callerFormat("ssf", s1),
                         cb, ctx, [&](Frame& f, const char* format, bool, LZ4Value&) {
                           // A caller's format gets the number as it is, NaN included; the empty
                           // argument below belongs to the built-in layout.
                           if (format) return f.command(format, command, s2, number);
                           // NaN stands for "no value". It is sent as an empty argument, not left
                           // out, so the command keeps its argument count.
                           if (std::isnan(number)) return f.command("%s %s %s %s", command, s1, s2, "");
                           // "%f" writes six decimals: 0.1234567 goes out as 0.123457 and
                           // 0.0000001 as 0.000000. A caller's format can't ask for more, as
                           // formatTakes refuses a precision.
                           return f.command("%s %s %s %f", command, s1, s2, number);
                         });
}

}  // extern "C"

namespace {

// The integer members: the smallest value of the type stands for "no value"
// and is sent as an empty argument.
template <class I>
XQStatus runWithInteger(RedisInstance* inst, XQJnl* jnl, const char* N, const char* command, const char* s1,
                        const char* s2, I number, const char* own, RedisReplyCallback cb, void* ctx) {
  return runWithCallback(inst, jnl, N, command, {s1, s2}, callerFormat("ssi", s1), cb, ctx,
                         [&](Frame& f, const char* format, bool wide, LZ4Value&) {
                           // The cast follows the format's conversion, not I, because a variadic
                           // value must have the width its conversion reads. "%lld" widens an int;
                           // "%d" cuts a 64-bit number to an int, so numbers beyond that range
                           // need "%lld".
                           if (format)
                             return wide ? f.command(format, command, s2, static_cast<long long>(number))
                                         : f.command(format, command, s2, static_cast<int>(number));
                           // For int this is -2147483648, for long long -9223372036854775808. The
                           // test is skipped with a caller's format, where the same value goes out
                           // as a number.
                           if (number == std::numeric_limits<I>::min())
                             return f.command("%s %s %s %s", command, s1, s2, "");
                           // own has to fit I, as nothing checks it here: "%d" with int, "%lld"
                           // with long long.
                           return f.command(own, command, s1, s2, number);
                         });
}

}  // namespace

extern "C" {

XQStatus redisInstRunCmd2s1dWithCallback(RedisInstance* inst, XQJnl* jnl, const char* command, const char* s1,
                                         const char* s2, int32_t number, RedisReplyCallback cb, void* ctx) {
  // The type of this cast picks I, and with it both the "no value" number and the type that "%d"
  // reads.
  return runWithInteger(inst, jnl, "redisInstRunCmd2s1dWithCallback", command, s1, s2, static_cast<int>(number),
                        "%s %s %s %d", cb, ctx);
}

XQStatus redisInstRunCmd2s1lldWithCallback(RedisInstance* inst, XQJnl* jnl, const char* command, const char* s1,
                                           const char* s2, int64_t number, RedisReplyCallback cb, void* ctx) {
  // int64_t is long on some platforms, while "%lld" reads a long long; the cast makes the type
  // match on each of them.
  return runWithInteger(inst, jnl, "redisInstRunCmd2s1lldWithCallback", command, s1, s2,
                        static_cast<long long>(number), "%s %s %s %lld", cb, ctx);
}

XQStatus redisInstRunCmd3sWithCallback(RedisInstance* inst, XQJnl* jnl, const char* command, const char* s1,
                                       const char* s2, const char* s3, RedisReplyCallback cb, void* ctx) {
  return runWithCallback(inst, jnl, "redisInstRunCmd3sWithCallback", command, {s1, s2, s3}, callerFormat("sss", s1),
                         cb, ctx, [&](Frame& f, const char* format, bool, LZ4Value&) {
                           return format ? f.command(format, command, s2, s3)
                                         : f.command("%s %s %s %s", command, s1, s2, s3);
                         });
}

XQStatus redisInstRunCmd2bWithCallback(RedisInstance* inst, XQJnl* jnl, const char* command, const void* b1,
                                       uint64_t n1, const void* b2, uint64_t n2, RedisReplyCallback cb, void* ctx) {
  // With no text argument there is nothing to offer as a format; a '%' inside b1 or b2 is plain
  // data.
  return runWithCallback(inst, jnl, "redisInstRunCmd2bWithCallback", command, {b1, b2}, Plan{}, cb, ctx,
                         [&](Frame& f, const char*, bool, LZ4Value&) {
                           return f.command("%s %b %b", command, bytes(b1), size_t(n1), bytes(b2), size_t(n2));
                         });
}

// The command word stands alone; the parts after it join into one argument.
XQStatus redisInstRunCmdBSBWithCallback(RedisInstance* inst, XQJnl* jnl, const char* command, const void* b1,
                                        uint64_t n1, const char* s1, const void* b2, uint64_t n2,
                                        RedisReplyCallback cb, void* ctx) {
  // No spaces stand between the last three conversions, so b1 "a", s1 ":" and b2 "b" arrive as the
  // one argument a:b. s1 is a piece of that argument and not a format.
  return runWithCallback(inst, jnl, "redisInstRunCmdBSBWithCallback", command, {b1, s1, b2}, Plan{}, cb, ctx,
                         [&](Frame& f, const char*, bool, LZ4Value&) {
                           return f.command("%s %b%s%b", command, bytes(b1), size_t(n1), s1, bytes(b2), size_t(n2));
                         });
}

XQStatus redisInstRunCmdSBSBWithCallback(RedisInstance* inst, XQJnl* jnl, const char* command, const char* s1,
                                         const void* b1, uint64_t n1, const char* s2, const void* b2, uint64_t n2,
                                         RedisReplyCallback cb, void* ctx) {
  // With a plain s1 the four parts join: "p:", "a", ":" and "1" arrive as p:a:1. With s1 as a
  // format, the caller decides where arguments split, and the values are command, b1, s2 and b2.
  return runWithCallback(
      inst, jnl, "redisInstRunCmdSBSBWithCallback", command, {s1, b1, s2, b2}, callerFormat("sbsb", s1), cb, ctx,
      [&](Frame& f, const char* format, bool, LZ4Value&) {
        return format ? f.command(format, command, bytes(b1), size_t(n1), s2, bytes(b2), size_t(n2))
                      : f.command("%s %s%b%s%b", command, s1, bytes(b1), size_t(n1), s2, bytes(b2), size_t(n2));
      });
}

XQStatus redisInstRunCmd2s1bLZ4bWithCallback(RedisInstance* inst, XQJnl* jnl, const char* command, const char* s1,
                                             const char* s2, const void* b1, uint64_t n1, RedisReplyCallback cb,
                                             void* ctx) {
  // The 'b' stands for the compressed block, not for b1 as given. Exactly n1 bytes are compressed,
  // with no terminator added, unlike the text value of redisInstRunCmd3LZ43.
  Plan plan = callerFormat("ssb", s1);
  plan.lz4 = true;
  plan.lz4Source = bytes(b1);
  plan.lz4Size = n1;
  return runWithCallback(inst, jnl, "redisInstRunCmd2s1bLZ4bWithCallback", command, {s1, s2, b1}, plan, cb, ctx,
                         [&](Frame& f, const char* format, bool, LZ4Value& block) {
                           // The block is read inside the callback because it is filled by
                           // sendCommand, after this lambda has been made and before it is called.
                           return format ? f.command(format, command, s2, block.block(), block.length())
                                         : f.command("%s %s %s %b", command, s1, s2, block.block(), block.length());
                         });
}

}  // extern "C"
