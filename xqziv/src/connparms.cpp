// Connection parameters and their sources: the parameter block, then the
// named resource configuration, then the kernel option, then the same name
// in the environment ("OSENV." and the name), then the default.
#include <cstring>
#include <string>
#include <string_view>

#include "redistext.h"
#include "xq/log.h"
#include "xq/numbers.h"

using namespace xq;
using redis::Converted;

// Resolves the connection settings of a Redis instance and stores them there as owned text, flag
// bits and numbers. updateConnParms looks up a resource configuration, then runs the save
// functions in a fixed order, handing each what the block or configuration holds; one that
// receives nothing usable turns to the options itself. Text, switches and numbers each share a
// helper driven by constant field rows. The first failing step ends the run, and settings saved
// before it stay. The cluster switch must be settled before the logical database, which is checked
// against it.
extern "C" const RedisConnParms reconnparms = {
    .version = REDIS_PARMS_VERSION, .flags = REDIS_KEEP_SET, .logicalDB = -1};

namespace {

// ---------------------------------------------------------------- options

enum OptionId : int {
  // The values index kOptions, so a new option needs its row at the same position there.
  OPT_RSRC_CFG,
  OPT_HOST,
  OPT_PORT,
  OPT_TLS,
  OPT_CLUSTER,
  OPT_USER,
  OPT_PASS,
  OPT_DB,
  OPT_CA_CERT,
  OPT_TRUST_PATH,
  OPT_CLIENT_CERT,
  OPT_CLIENT_KEY,
  OPT_SERVER_DOMAIN,
};

// Each name is read as an option, then from the environment; a later name
// is read only when the earlier is found in neither. Sizes are the bytes
// the option store may fill.
struct OptionRow {
  // A row with one name leaves the second null, which ends the search in readOption.
  const char* names[2];
  size_t bytes;
};
// Also sizes the buffer in OptionText, so no row may ask for more bytes than this.
constexpr size_t kMaxOptionBytes = 4096;
constexpr OptionRow kOptions[] = {
    {{"ZOV_REDIS_RESOURCE_CFG"}, 1024},
    {{"ZOV_REDIS_HOST"}, 4096},
    {{"ZOV_REDIS_PORT"}, 20},
    {{"ZOV_REDIS_TLS"}, 28},
    {{"ZOV_REDIS_CLUSTER"}, 28},
    {{"ZOV_REDIS_AUTH_USER"}, 1024},
    {{"ZOV_REDIS_AUTH_PASS"}, 1024},
    {{"ZOV_REDIS_LOGICAL_DATABASE"}, 84},
    {{"ZOV_REDIS_CA_CERT", "SSL_CERT_FILE"}, 4096},
    {{"ZOV_REDIS_TRUST_CERT_PATH"}, 4096},
    {{"ZOV_REDIS_CLIENT_CERT_FILE"}, 4096},
    {{"ZOV_REDIS_CLIENT_PRIV_KEY_FILE"}, 4096},
    {{"ZOV_REDIS_SERVER_DOMAIN"}, 4096},
};

constexpr const char* kDefaultResourceCfg = "DefaultRedisResourceCfg";
constexpr const char* kDefaultHost = "localhost";

// An option's value, with room for the terminating zero character.
struct OptionText {
  XQChar text[kMaxOptionBytes / sizeof(XQChar) + 1];
  int64_t length;
};

// Reads one name from the option store, widening it character by character, which is enough for
// the plain ASCII names used here. The longest, with its "OSENV." prefix, takes 36 of the 64
// places.
XQStatus readName(XQHndlp h, std::string_view name, size_t bytes, OptionText& out) {
  XQChar wide[64];
  const size_t n = name.size();
  if (n > sizeof wide / sizeof wide[0]) return XQS_INVALID;
  for (size_t i = 0; i < n; ++i) wide[i] = static_cast<unsigned char>(name[i]);
  // Goes in as the room in bytes and comes back as the bytes used, from which the length in
  // characters is worked out.
  size_t size = bytes;
  const XQStatus st = service<NameValueGetFn>(h, K_NAME_VALUE_GET)(h, wide, static_cast<int64_t>(n), NV_TEXT,
                                                                   out.text, &size);
  if (st == 0) {
    out.length = static_cast<int64_t>(size / sizeof(XQChar));
    // Fits even when the store fills all the bytes allowed, because the buffer has one character
    // more than kMaxOptionBytes.
    out.text[out.length] = 0;
  }
  return st;
}

// 0 with the value (possibly empty), 0x803FC26A when no source has it, or
// the option store's status.
XQStatus readOption(XQHndlp h, OptionId id, OptionText& out) {
  // Emptied first, so that after a failed read the length is 0. The number functions rely on this
  // to tell a failed read from text that is no number.
  out.length = 0;
  out.text[0] = 0;
  const OptionRow& row = kOptions[id];
  for (const char* name : row.names) {
    if (!name) break;
    XQStatus st = readName(h, name, row.bytes, out);
    if (st == XQS_NAME_NOT_FOUND) st = readName(h, std::string("OSENV.") + name, row.bytes, out);
    // Any other outcome ends the search, an empty value and an error included. An empty
    // ZOV_REDIS_CA_CERT therefore keeps SSL_CERT_FILE from being read.
    if (st != XQS_NAME_NOT_FOUND) return st;
  }
  return XQS_NAME_NOT_FOUND;
}

// ---------------------------------------------------------------- reporting

struct Ctx {
  RedisInstance* inst;
  XQJnl* jnl;
  RedisExt* ext() const { return inst->ext; }
  XQLogger* logger() const { return inst->logger; }
};

#define REPORT(ctx, ...) XQ_REPORT((ctx).logger(), (ctx).jnl, __VA_ARGS__)

// An option that could not be read: its status, then the field's status,
// which reportField writes. Returns the option's status.
template <class ReportField>
XQStatus optionFailed(const Ctx& c, const char* function, XQStatus st, ReportField reportField) {
  if (st == XQS_BUFFER_SMALL)
    REPORT(c, XQS_BUFFER_SMALL);
  else
    REPORT(c, REDIS_STEP_STATUS, function, "xqNameValueGet", st);
  reportField();
  return st;
}

// A failed conversion: the service's status, or the field's.
XQStatus conversionFailed(const Ctx& c, const char* function, const Converted& cv, XQStatus fieldStatus) {
  // Tested before the step, so running out of memory is reported the same way wherever it
  // happened.
  if (cv.status == XQS_NOMEM) {
    REPORT(c, XQS_NOMEM);
    return XQS_NOMEM;
  }
  // A named step means that the conversion service failed. Without one the text itself is at
  // fault, and the field's own status says so.
  if (cv.step) {
    REPORT(c, REDIS_STEP_STATUS, function, cv.step, cv.status);
    return cv.status;
  }
  REPORT(c, fieldStatus);
  return fieldStatus;
}

// ---------------------------------------------------------------- text fields

struct TextField {
  const char* function;
  OptionId option;
  size_t limit;          // bytes of a given value
  XQStatus status;       // the field's status
  // Must agree with the caller of saveText: true exactly where it passes a place for the wide
  // text.
  bool keepWide;         // an XQChar copy is kept beside the UTF-8 text
  const char* fallback;  // the default, or null
};

constexpr size_t kTextLimit = 1025;
constexpr size_t kAuthLimit = 257;
// A host over the field's limit but within this one is still quoted in the report; a longer one is
// reported by status alone.
constexpr size_t kHostReportLimit = 2049;

constexpr TextField kHostField = {"redisSaveHost", OPT_HOST, kTextLimit, REDIS_HOST_TOO_LONG, true, kDefaultHost};
constexpr TextField kUserField = {"redisSaveAuthUser", OPT_USER, kAuthLimit, REDIS_USER_BAD, false, nullptr};
constexpr TextField kPassField = {"redisSaveAuthPass", OPT_PASS, kAuthLimit, REDIS_PASSWORD_BAD, false, nullptr};
constexpr TextField kCACertField = {"redisSaveCACert", OPT_CA_CERT, kTextLimit, REDIS_CA_CERT_BAD, true, nullptr};
constexpr TextField kTrustPathField = {"redisSaveTrustedCertPath", OPT_TRUST_PATH, kTextLimit,
                                       REDIS_TRUST_PATH_BAD, true, nullptr};
constexpr TextField kClientCertField = {"redisSaveClientCertFile", OPT_CLIENT_CERT, kTextLimit,
                                        REDIS_CLIENT_CERT_BAD, true, nullptr};
constexpr TextField kClientKeyField = {"redisSaveClientPrivKeyFile", OPT_CLIENT_KEY, kTextLimit,
                                       REDIS_CLIENT_KEY_BAD, true, nullptr};
constexpr TextField kServerDomainField = {"redisSaveServerDomain", OPT_SERVER_DOMAIN, kTextLimit,
                                          REDIS_SERVER_DOMAIN_BAD, true, nullptr};

// Compares addresses, so a field has to be passed by reference; a copy of kHostField would not be
// recognised.
bool isHost(const TextField& f) { return &f == &kHostField; }

// A new value for a field, in the instance pool; freed unless kept.
struct NewText {
  XQPool* pool;
  char* utf8 = nullptr;
  XQChar* wide = nullptr;
  // Copes with a half-made value, such as UTF-8 text whose wide copy failed, and clears both
  // pointers so that a second call frees nothing.
  void drop() {
    if (utf8) slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, utf8);
    if (wide) slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, wide);
    utf8 = nullptr;
    wide = nullptr;
  }
};

XQStatus takeGiven(const Ctx& c, const TextField& f, const char* value, NewText& nt) {
  const size_t bytes = std::strlen(value);
  // A text of exactly the limit passes: 1025 bytes are taken, 1026 refused. The limit covers given
  // values and the fallback, while option text is bounded by the size in its kOptions row.
  if (bytes > f.limit) {
    REPORT(c, XQS_BUFFER_SMALL);
    if (isHost(f) && bytes <= kHostReportLimit)
      REPORT(c, REDIS_HOST_BAD, value);
    else
      REPORT(c, f.status);
    return f.status;
  }
  nt.utf8 = redis::poolDup(c.inst->pool, value, bytes);
  if (!nt.utf8) {
    REPORT(c, XQS_NOMEM);
    return XQS_NOMEM;
  }
  if (!f.keepWide) return 0;
  const Converted cv = redis::fromUtf8(c.ext()->nls, c.ext()->fromUtf8, c.inst->pool, value,
                                       static_cast<int64_t>(bytes), &nt.wide);
  if (cv.status == 0) return 0;
  // A host that does not convert is reported with its text, which helps more than the conversion
  // step would. Lack of memory says nothing about the host, so it goes the common way.
  if (isHost(f) && cv.status != XQS_NOMEM) {
    REPORT(c, REDIS_HOST_BAD, value);
    return f.status;
  }
  return conversionFailed(c, f.function, cv, f.status);
}

XQStatus takeOption(const Ctx& c, const TextField& f, const OptionText& opt, NewText& nt) {
  if (f.keepWide) {
    nt.wide = static_cast<XQChar*>(redis::poolAlloc(c.inst->pool, (opt.length + 1) * sizeof(XQChar)));
    if (!nt.wide) {
      REPORT(c, XQS_NOMEM);
      return XQS_NOMEM;
    }
    std::memcpy(nt.wide, opt.text, opt.length * sizeof(XQChar));
  }
  const Converted cv = redis::toUtf8(c.ext()->nls, c.ext()->toUtf8, c.inst->pool, opt.text, opt.length, &nt.utf8,
                                     nullptr);
  if (cv.status == 0) return 0;
  if (isHost(f) && cv.status != XQS_NOMEM) {
    REPORT(c, REDIS_HOST_OPTION_BAD, opt.text);
    return f.status;
  }
  return conversionFailed(c, f.function, cv, f.status);
}

// Builds the complete new value first and replaces the instance's text only at the end. An empty
// value counts as not given and leads to the option, then to the fallback.
XQStatus saveText(RedisInstance* inst, XQJnl* jnl, const TextField& f, char** utf8, XQChar** wide,
                  const char* value) {
  if (!inst) return 0;
  const Ctx c{inst, jnl};
  NewText nt{inst->pool};
  XQStatus st = 0;
  if (value && *value) {
    st = takeGiven(c, f, value, nt);
  } else {
    OptionText opt;
    const XQStatus read = readOption(inst->kernel, f.option, opt);
    if (read != 0 && read != XQS_NAME_NOT_FOUND)
      return optionFailed(c, f.function, read, [&] { REPORT(c, f.status); });
    // An option that is missing or empty leads to the fallback. Without a fallback both new
    // pointers stay null and the status 0, so the field is cleared, not left at its old value.
    if (read == 0 && opt.length > 0)
      st = takeOption(c, f, opt, nt);
    else if (f.fallback)
      st = takeGiven(c, f, f.fallback, nt);
  }
  if (st != 0) {
    nt.drop();
    return st;
  }
  // The old text is freed only now, so a failure above leaves the previous setting in place, and a
  // value may even point to the instance's current text.
  redis::kernelFree(inst->kernel, *utf8);
  *utf8 = nt.utf8;
  if (wide) {
    redis::kernelFree(inst->kernel, *wide);
    *wide = nt.wide;
  }
  return 0;
}

// ---------------------------------------------------------------- switches

struct SwitchField {
  const char* function;
  const char* optionWords;
  OptionId option;
  // One bit of a pair in the instance's flags. Neither bit set means not decided yet, which is why
  // off has a bit of its own.
  uint64_t on;
  uint64_t off;
};
constexpr SwitchField kTlsSwitch = {"redisSaveTLSFlag", "xqNameValueGet ZOV_REDIS_TLS", OPT_TLS, REDIS_TLS_ON,
                                    REDIS_TLS_OFF};
constexpr SwitchField kClusterSwitch = {"redisSaveClusterFlag", "xqNameValueGet ZOV_REDIS_CLUSTER", OPT_CLUSTER,
                                        REDIS_CLUSTER, REDIS_SINGLE_NODE};

// Settles a pair of flag bits. A given value is on only if it equals the on bit; otherwise the
// option decides, and a missing or empty option means off.
XQStatus saveSwitch(RedisInstance* inst, XQJnl* jnl, const SwitchField& f, uint32_t value, bool notGiven) {
  if (!inst) return 0;
  const Ctx c{inst, jnl};
  bool on = value == f.on;
  if (notGiven) {
    on = false;
    OptionText opt;
    const XQStatus read = readOption(inst->kernel, f.option, opt);
    if (read != 0 && read != XQS_NAME_NOT_FOUND)
      return optionFailed(c, f.function, read, [&] { REPORT(c, REDIS_STEP_FAILED, f.function, f.optionWords); });
    if (read == 0 && opt.length > 0) {
      // Only the first character counts, so "1", "true" and "Yes" all switch on. Other text is
      // reported but does not fail the call, and the switch ends up off.
      switch (opt.text[0]) {
        case '1': case 'T': case 't': case 'Y': case 'y':
          on = true;
          break;
        case '0': case 'F': case 'f': case 'N': case 'n':
          break;
        default:
          REPORT(c, REDIS_SWITCH_NOT_BOOLEAN, f.function, f.optionWords, opt.text);
          break;
      }
    }
  }
  // Both bits are cleared before one is set, so the pair can never end up with both.
  inst->flags = (inst->flags & ~(f.on | f.off)) | (on ? f.on : f.off);
  return 0;
}

// ---------------------------------------------------------------- numbers

// Reads a numeric option: 0 with *found and *value, or a reported failure.
struct NumberField {
  const char* function;
  OptionId option;
  XQStatus unreadable;   // the field's status after a failed read of 0x803FC268
  XQStatus readFailed;   // ... after a failed read of another status
};

// A missing or empty option is no failure: the status is 0 and found stays false. When the text
// does not parse, the length in opt stays above 0, so the caller can report it in the field's own
// words.
XQStatus readNumber(const Ctx& c, const NumberField& f, bool* found, int32_t* value, OptionText& opt) {
  *found = false;
  const XQStatus read = readOption(c.inst->kernel, f.option, opt);
  if (read == XQS_NAME_NOT_FOUND) return 0;
  if (read != 0) {
    const XQStatus fieldStatus = read == XQS_BUFFER_SMALL ? f.unreadable : f.readFailed;
    return optionFailed(c, f.function, read, [&] {
      // This status takes the option's name as an argument, and the others take none.
      if (fieldStatus == REDIS_DB_OPTION_FAILED)
        REPORT(c, fieldStatus, "ZOV_REDIS_LOGICAL_DATABASE");
      else
        REPORT(c, fieldStatus);
    });
  }
  if (opt.length == 0) return 0;
  int64_t used = 0;
  const XQStatus st = xqzs2i(opt.text, opt.length, 0, &used, value);
  if (st != 0) return st;
  *found = true;
  return 0;
}

constexpr NumberField kPortField = {"redisSavePort", OPT_PORT, REDIS_PORT_OPTION_UNREADABLE,
                                    REDIS_PORT_OPTION_UNREADABLE};
constexpr NumberField kDbField = {"redisSaveLogicalDB", OPT_DB, REDIS_DB_OPTION_UNREADABLE, REDIS_DB_OPTION_FAILED};

// ---------------------------------------------------------------- resolution

// The name of the resource configuration to look up, in the pool; *made
// tells whether the text was made here.
const char* configName(const Ctx& c, const RedisConnParms& p, XQPool* pool, char** made) {
  *made = nullptr;
  // These two results belong to the caller and the default is a constant; only text converted from
  // the option is handed back through made and has to be freed.
  if (p.rsrcCfgName && *p.rsrcCfgName) return p.rsrcCfgName;
  // A host may double as the name of a configuration, which is why updateConnParms lets a
  // configuration's host replace it.
  if (p.host && *p.host) return p.host;
  OptionText opt;
  const XQStatus read = readOption(c.inst->kernel, OPT_RSRC_CFG, opt);
  if (read == XQS_BUFFER_SMALL) {
    REPORT(c, XQS_BUFFER_SMALL);
  } else if (read != 0 && read != XQS_NAME_NOT_FOUND) {
    REPORT(c, REDIS_STEP_STATUS, "updateConnParms", "xqNameValueGet", read);
  } else if (read == 0 && opt.length > 0) {
    const Converted cv = redis::toUtf8(c.ext()->nls, c.ext()->toUtf8, pool, opt.text, opt.length, made, nullptr);
    if (cv.status == 0) return *made;
    if (cv.status == XQS_NOMEM || !cv.step)
      REPORT(c, XQS_NOMEM);
    else
      REPORT(c, REDIS_STEP_STATUS, "updateConnParms", cv.step, cv.status);
  }
  // Reached after a failed read or conversion too: that is reported, but does not stop the lookup.
  return kDefaultResourceCfg;
}

bool given(const char* text) { return text && *text; }
// Either part is enough, so half a second, {0, 500000}, is given, and {0, 0} means not set.
bool pairGiven(const struct timeval& tv) { return tv.tv_sec > 0 || tv.tv_usec > 0; }

struct timeval fromMilliseconds(int32_t ms) {
  // Whole seconds are split off and the rest becomes microseconds: 1500 ms give 1 second and (1500
  // - 1000) * 1000 = 500000.
  const int64_t seconds = ms / 1000;
  return {seconds, (ms - seconds * 1000) * 1000};
}

// The timeout of a block or a configuration, or zero.
struct timeval pickTimeout(const struct timeval& block, const RedisRsrcCfg* cfg, int32_t RedisRsrcCfg::*ms) {
  if (pairGiven(block)) return block;
  if (cfg && cfg->*ms != 0) return fromMilliseconds(cfg->*ms);
  return {0, 0};
}

const char* pickText(const char* block, const char* cfg) { return given(block) ? block : cfg; }

}  // namespace

extern "C" {

// The instance is tested here as well as in saveText, because the addresses of its members are
// formed before that call. The other text setters do the same.
XQStatus redisSaveHost(RedisInstance* inst, XQJnl* jnl, const char* host) {
  return inst ? saveText(inst, jnl, kHostField, &inst->host, &inst->hostXQ, host) : 0;
}
XQStatus redisSaveAuthUser(RedisInstance* inst, XQJnl* jnl, const char* user) {
  return inst ? saveText(inst, jnl, kUserField, &inst->authUser, nullptr, user) : 0;
}
XQStatus redisSaveAuthPass(RedisInstance* inst, XQJnl* jnl, const char* password) {
  return inst ? saveText(inst, jnl, kPassField, &inst->authPass, nullptr, password) : 0;
}
XQStatus redisSaveCACert(RedisInstance* inst, XQJnl* jnl, const char* path) {
  return inst ? saveText(inst, jnl, kCACertField, &inst->caCert.utf8, &inst->caCert.xq, path) : 0;
}
XQStatus redisSaveTrustedCertPath(RedisInstance* inst, XQJnl* jnl, const char* path) {
  return inst ? saveText(inst, jnl, kTrustPathField, &inst->trustedCertPath.utf8, &inst->trustedCertPath.xq, path)
              : 0;
}
XQStatus redisSaveClientCertFile(RedisInstance* inst, XQJnl* jnl, const char* path) {
  return inst ? saveText(inst, jnl, kClientCertField, &inst->clientCertFile.utf8, &inst->clientCertFile.xq, path)
              : 0;
}
XQStatus redisSaveClientPrivKeyFile(RedisInstance* inst, XQJnl* jnl, const char* path) {
  return inst ? saveText(inst, jnl, kClientKeyField, &inst->clientPrivKeyFile.utf8, &inst->clientPrivKeyFile.xq,
                         path)
              : 0;
}
XQStatus redisSaveServerDomain(RedisInstance* inst, XQJnl* jnl, const char* name) {
  return inst ? saveText(inst, jnl, kServerDomainField, &inst->serverDomain.utf8, &inst->serverDomain.xq, name)
              : 0;
}

XQStatus redisSaveTLSFlag(RedisInstance* inst, XQJnl* jnl, uint32_t value, bool notGiven) {
  return saveSwitch(inst, jnl, kTlsSwitch, value, notGiven);
}
XQStatus redisSaveClusterFlag(RedisInstance* inst, XQJnl* jnl, uint32_t value, bool notGiven) {
  return saveSwitch(inst, jnl, kClusterSwitch, value, notGiven);
}

// A port above 0 is stored as it is. Otherwise the option is read, and without one the port
// already in the instance stays; whatever is still not above 0 becomes the default.
XQStatus redisSavePort(RedisInstance* inst, XQJnl* jnl, int32_t port) {
  if (!inst) return 0;
  if (port <= 0) {
    const Ctx c{inst, jnl};
    OptionText opt;
    bool found = false;
    int32_t value = 0;
    const XQStatus st = readNumber(c, kPortField, &found, &value, opt);
    if (st != 0) {
      // Text was read but did not parse. A failed read leaves the length at 0 and has been
      // reported already.
      if (opt.length > 0 && !found) REPORT(c, REDIS_PORT_OPTION_NAN, opt.text);
      return st;
    }
    port = found ? value : inst->port;
  }
  inst->port = port > 0 ? port : REDIS_DEFAULT_PORT;
  return 0;
}

// A negative number means not given and leads to the option. A missing, zero or negative option
// selects database 0.
XQStatus redisSaveLogicalDB(RedisInstance* inst, XQJnl* jnl, int32_t db) {
  if (!inst) return 0;
  const Ctx c{inst, jnl};
  if (db < 0) {
    OptionText opt;
    bool found = false;
    int32_t value = 0;
    const XQStatus st = readNumber(c, kDbField, &found, &value, opt);
    if (st != 0) {
      if (opt.length > 0 && !found) {
        REPORT(c, REDIS_STEP_STATUS, "redisSaveLogicalDB", "xqzs2i", st);
        REPORT(c, REDIS_DB_OPTION_NAN);
      }
      return st;
    }
    db = found && value > 0 ? value : 0;
  }
  // A cluster has only database 0. The field is set to 0 before the refusal, so it no longer
  // counts as unset.
  if ((inst->flags & REDIS_CLUSTER) && db != 0) {
    inst->logicalDB = 0;
    REPORT(c, REDIS_CLUSTER_NO_SELECT, "SELECT");
    return REDIS_CLUSTER_DB_REFUSED;
  }
  inst->logicalDB = db;
  return 0;
}

// Needs a non-null instance, unlike the save functions. Only the on bit is looked at, so an
// instance whose switch is not settled yet also counts as prohibited.
int redisIsTLSProhibited(RedisInstance* inst, XQJnl* jnl) {
  const bool prohibited = !(inst->flags & REDIS_TLS_ON);
  if (prohibited)
    XQ_LOG(inst->logger, XQ_LOG_TRACE, ">><< %hs(0x%p), TLS prohibited in instance 0x%p.", "redisIsTLSProhibited",
           inst, inst);
  else
    XQ_LOG(inst->logger, XQ_LOG_TRACE, ">><< %hs(0x%p), TLS not prohibited in instance 0x%p.",
           "redisIsTLSProhibited", inst, inst);
  return prohibited ? 1 : 0;
}

XQStatus updateConnParms(RedisInstance* inst, XQJnl* jnl, const RedisConnParms* block) {
  if (!inst) return 0;
  static const RedisConnParms zeros{};
  const RedisConnParms& p = block ? *block : zeros;
  const Ctx c{inst, jnl};
  XQHndlp h = inst->kernel;

  XQPool* temp = service<TempPoolGetFn>(h, K_TEMP_POOL_GET)(h);
  // The instance pool stands in when no temporary one is available; the clean-up at the end
  // depends on which was used.
  XQPool* pool = temp ? temp : inst->pool;
  char* madeName = nullptr;
  const char* name = configName(c, p, pool, &madeName);
  RedisRsrcCfg* cfg = nullptr;
  // A failed lookup is not an error here: the settings then come from the block, the options and
  // the defaults.
  if (redisInstGetSysRsrcCfg(inst, jnl, name, p.userContext, pool, nullptr, &cfg) != 0) cfg = nullptr;

  const bool keep = (p.flags & REDIS_KEEP_SET) != 0;
  XQStatus st = 0;
  const char* failedStep = nullptr;
  // Runs a save only while nothing has failed and, under REDIS_KEEP_SET, only for a setting that
  // has no value yet. The name of the first failing step is kept for the single report at the end.
  auto step = [&](bool alreadySet, const char* stepName, auto&& save) {
    if (st != 0 || (keep && alreadySet)) return;
    st = save();
    if (st != 0) failedStep = stepName;
  };

  // The configuration's host goes before the block's, the reverse of the other settings, because
  // configName may have used the block's host as the name to look up.
  step(inst->host != nullptr, "redisSaveHost",
       [&] { return redisSaveHost(inst, jnl, cfg && cfg->host ? cfg->host : p.host); });
  step(inst->port != 0, "redisSavePort", [&] {
    return redisSavePort(inst, jnl, p.port > 0 ? p.port : cfg && cfg->port > 0 ? cfg->port : 0);
  });
  step((inst->flags & (REDIS_TLS_ON | REDIS_TLS_OFF)) != 0, "redisSaveTLSFlag", [&] {
    if (p.flags & REDIS_TLS_ON) return redisSaveTLSFlag(inst, jnl, REDIS_TLS_ON, false);
    if (p.flags & REDIS_TLS_OFF) return redisSaveTLSFlag(inst, jnl, REDIS_TLS_OFF, false);
    // A configuration settles the switch either way, so the option is read only when neither the
    // block nor a configuration decides.
    if (cfg) return redisSaveTLSFlag(inst, jnl, cfg->tls ? REDIS_TLS_ON : REDIS_TLS_OFF, false);
    return redisSaveTLSFlag(inst, jnl, REDIS_TLS_OFF, true);
  });
  // Has to come before the logical database, since redisSaveLogicalDB reads the cluster bit stored
  // here.
  step((inst->flags & (REDIS_CLUSTER | REDIS_SINGLE_NODE)) != 0, "redisSaveClusterFlag", [&] {
    if (p.flags & REDIS_CLUSTER) return redisSaveClusterFlag(inst, jnl, REDIS_CLUSTER, false);
    if (p.flags & REDIS_SINGLE_NODE) return redisSaveClusterFlag(inst, jnl, REDIS_SINGLE_NODE, false);
    if (cfg) return redisSaveClusterFlag(inst, jnl, cfg->cluster ? REDIS_CLUSTER : REDIS_SINGLE_NODE, false);
    return redisSaveClusterFlag(inst, jnl, REDIS_SINGLE_NODE, true);
  });
  step(inst->authUser != nullptr, "redisSaveAuthUser",
       [&] { return redisSaveAuthUser(inst, jnl, pickText(p.authUser, cfg ? cfg->authuser : nullptr)); });
  step(inst->authPass != nullptr, "redisSaveAuthPass",
       [&] { return redisSaveAuthPass(inst, jnl, pickText(p.authPass, cfg ? cfg->authpassword : nullptr)); });
  // Zero is a real database, so unset is a negative number, as in reconnparms. The configuration's
  // number is tested in the same way.
  step(inst->logicalDB >= 0, "redisSaveLogicalDB", [&] {
    const int32_t db = p.logicalDB >= 0 ? p.logicalDB : cfg && cfg->logicaldatabase >= 0 ? cfg->logicaldatabase : -1;
    return redisSaveLogicalDB(inst, jnl, db);
  });
  step(inst->caCert.utf8 != nullptr, "redisSaveCACert",
       [&] { return redisSaveCACert(inst, jnl, pickText(p.caCert, cfg ? cfg->cacert : nullptr)); });
  step(inst->trustedCertPath.utf8 != nullptr, "redisSaveTrustedCertPath", [&] {
    return redisSaveTrustedCertPath(inst, jnl, pickText(p.trustedCertPath, cfg ? cfg->trustedcacertpath : nullptr));
  });
  step(inst->clientCertFile.utf8 != nullptr, "redisSaveClientCertFile", [&] {
    return redisSaveClientCertFile(inst, jnl, pickText(p.clientCertFile, cfg ? cfg->clientcert : nullptr));
  });
  step(inst->clientPrivKeyFile.utf8 != nullptr, "redisSaveClientPrivKeyFile", [&] {
    return redisSaveClientPrivKeyFile(inst, jnl, pickText(p.clientPrivKeyFile, cfg ? cfg->clientprivkey : nullptr));
  });
  step(inst->serverDomain.utf8 != nullptr, "redisSaveServerDomain", [&] {
    return redisSaveServerDomain(inst, jnl, pickText(p.serverDomain, cfg ? cfg->servernameindication : nullptr));
  });
  // A pair of zeros is still passed on when neither the block nor the configuration has a timeout.
  step(pairGiven(inst->connectTimeout), "redisSaveConnectTimout", [&] {
    const struct timeval tv = pickTimeout(p.connectTimeout, cfg, &RedisRsrcCfg::connecttimeoutms);
    return redisSaveConnectTimeout(inst, jnl, &tv);
  });
  step(pairGiven(inst->commandTimeout), "redisSaveCommandTimout", [&] {
    const struct timeval tv = pickTimeout(p.commandTimeout, cfg, &RedisRsrcCfg::commandtimeoutms);
    return redisSaveCommandTimeout(inst, jnl, &tv);
  });
  // The switches were set from the block above; adding the block's pair
  // bits again could leave both bits of a pair set.
  if (st == 0 && !keep)
    inst->flags |= p.flags & ~static_cast<uint64_t>(REDIS_TLS_ON | REDIS_TLS_OFF | REDIS_CLUSTER | REDIS_SINGLE_NODE);

  if (st != 0) REPORT(c, REDIS_STEP_STATUS, "updateConnParms", failedStep, st);
  // Freed while the pool that was handed to its lookup still exists.
  redisFreeSysRsrcCfg(cfg);
  if (temp)
    service<TempPoolReleaseFn>(h, K_TEMP_POOL_RELEASE)(h, temp);
  else
    redis::kernelFree(h, madeName);
  return st;
}

}  // extern "C"
