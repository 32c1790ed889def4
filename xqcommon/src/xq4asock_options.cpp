// The socket appender's options: the table, one option at a time from the
// facility, the completion at activation from kernel options and the
// environment, and the parameter block of programmatic creation.
#include <cstring>
#include <string>
#include <string_view>

#include "xq/kernel.h"
#include "xq/log.h"
#include "xq/numbers.h"
#include "xq/services.h"
#include "xq/status.h"
#include "xq/transcoder.h"
#include "xq/uuid.h"
#include "xq4asock.h"

using namespace xq;

// The U"" prefix turns the adjacent literal into UTF-32, so name must be a string literal. Its
// length is the array size in characters less the NUL: "SSL" takes 16 bytes, and 16 / 4 - 1 is 3.
#define SOCK_ROW(name, tag, type, rows, count) \
  { reinterpret_cast<const XQChar*>(U"" name), sizeof(U"" name) / 4 - 1, tag, type, 0, 0, rows, count, 0 }

namespace {

// SSL and TLS carry the same tag, so either spelling selects TLS and setProtocol then names it
// "TLS".
const ResultsOptionRow kProtocols[] = {
    SOCK_ROW("SSL", SOCK_PROTO_TLS, RESULTS_STRING, nullptr, 0),
    SOCK_ROW("TCP", SOCK_PROTO_TCP, RESULTS_STRING, nullptr, 0),
    SOCK_ROW("TLS", SOCK_PROTO_TLS, RESULTS_STRING, nullptr, 0),
};
const ResultsOptionRow kRunModes[] = {
    SOCK_ROW("consumer", SOCK_RUN_CONSUMER, RESULTS_STRING, nullptr, 0),
    SOCK_ROW("producer", SOCK_RUN_PRODUCER, RESULTS_STRING, nullptr, 0),
};

const char32_t kMask[] = U"********";
const char32_t kTcpName[] = U"TCP";
const char32_t kTlsName[] = U"TLS";
const char32_t kLocalhost[] = U"localhost";
const char32_t kEnvPrefix[] = U"OSENV.";

const XQChar* text(const char32_t* s) { return reinterpret_cast<const XQChar*>(s); }

// Any non-zero code is named TLS. Both names have 3 characters, which is why the length is
// constant, and they are static, so the old name is not freed.
void setProtocol(SocketAppender* s, uint32_t code) {
  s->protocol = code;
  s->protocolName = text(code ? kTlsName : kTcpName);
  s->protocolNameLen = 3;
}

// One option of the three is enough. They live in the part common to appenders, not in
// SocketAppender.
bool hasSslOptions(XQAppender* a) {
  const XQAppenderCommon* c = common(a);
  return c->sslCaListLen > 0 || c->sslCertLen > 0 || c->sslKeyLen > 0;
}

// A text option: the kernel option of the name, else the environment
// variable ("OSENV." and the name). Absent leaves *found false and 0.
XQStatus textOption(XQAppender* a, const char* name, XQChar** out, int64_t* outLen, bool* found) {
  SockExt* ext = sockExtOf(a);
  XQLogger* lg = ext->logger;
  XQHndlp h = sockKernel(ext);
  *found = false;
  // Each char is widened on its own, so name must be plain ASCII.
  std::u32string key(name, name + std::strlen(name));
  auto exists = service<NameValueExistsFn>(h, K_NAME_VALUE_EXISTS);
  if (!exists(h, text(key.c_str()), int64_t(key.size()))) {
    // The prefixed key replaces the plain one, so the fetches below ask for the name that was
    // really found. When neither exists the caller gets 0 with *found false, which is not an
    // error.
    key = kEnvPrefix + key;
    if (!exists(h, text(key.c_str()), int64_t(key.size()))) return 0;
  }
  auto get = service<NameValueGetFn>(h, K_NAME_VALUE_GET);
  size_t size = 0;
  // The first call has no buffer and asks for the size, so XQS_BUFFER_SMALL is the expected answer
  // here. Any other status ends the lookup, and a 0 then looks to the caller like an absent
  // option.
  XQStatus rc = get(h, text(key.c_str()), int64_t(key.size()), NV_TEXT, nullptr, &size);
  if (rc != XQS_BUFFER_SMALL) return rc;
  // The size is in bytes, and one more character is reserved for the terminator added below.
  auto* value = static_cast<XQChar*>(sockAlloc(a, size + sizeof(XQChar)));
  if (!value) {
    XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to allocate '%hs' value", name);
    return XQS_NOMEM;
  }
  rc = get(h, text(key.c_str()), int64_t(key.size()), NV_TEXT, value, &size);
  if (rc != 0) {
    XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to fetch '%hs' value", name);
    XQ_LOG_STATUS(lg, XQ_LOG_ERROR, rc);
    sockFree(a, value);
    return rc;
  }
  *outLen = int64_t(size / sizeof(XQChar));
  // The length comes from the size as the second call left it. From here the buffer belongs to the
  // caller, which keeps it in the appender and releases the previous one with sockFree.
  value[*outLen] = 0;
  *out = value;
  *found = true;
  return 0;
}

// The key in UTF-8, replacing an earlier conversion.
XQStatus keyToUtf8(XQAppender* a) {
  SocketAppender* s = sockOf(a);
  XQLogger* lg = s->ext->logger;
  auto* tp = static_cast<XQTranscoder*>(xqzGetTpToUTF8(sockKernel(s->ext)));
  if (!tp) return XQS_UNAVAILABLE;
  static const XQChar kNul[1] = {0};
  // The measurement below covers keyLen + 1 characters, so a missing key still needs one character
  // to point at.
  const XQChar* key = s->key ? s->key : kNul;
  int64_t bytes = 0;
  XQStatus rc = tp->measure(tp, key, (s->keyLen + 1) * int64_t(sizeof(XQChar)), &bytes);
  if (rc != 0) return rc;
  auto* utf8 = static_cast<uint8_t*>(sockAlloc(a, size_t(bytes) + 1));
  if (!utf8) {
    XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to allocate UTF-8 authentication key");
    return XQS_NOMEM;
  }
  int64_t written = 0;
  // The terminator is measured but not transcoded. An empty key skips the call and ends up as an
  // empty UTF-8 string of length 0.
  rc = s->keyLen > 0 ? tp->transcode(tp, key, s->keyLen * int64_t(sizeof(XQChar)), utf8, bytes, &written, nullptr) : 0;
  if (rc != 0) {
    XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to transcode key, rc=0x%x", rc);
    sockFree(a, utf8);
    return rc;
  }
  utf8[written] = 0;
  // The earlier conversion is released once the new one is complete, so a failure above leaves it
  // in place.
  sockFree(a, s->keyUtf8);
  s->keyUtf8 = utf8;
  s->keyUtf8Len = written;
  return 0;
}

// Collects the SSL options that are set into two parallel arrays of names and values. The values
// are borrowed from the common part, not copied, so the arrays must not outlive those strings.
XQStatus tlsParameters(XQAppender* a) {
  SocketAppender* s = sockOf(a);
  const XQAppenderCommon* c = common(a);
  static const char32_t* const kNames[] = {U"SSLCALISTLOC", U"SSLCERTLOC", U"SSLPVTKEYLOC"};
  const XQChar* values[] = {c->sslCaList, c->sslCert, c->sslKey};
  const int64_t lengths[] = {c->sslCaListLen, c->sslCertLen, c->sslKeyLen};
  int32_t count = 0;
  for (int64_t n : lengths) count += n > 0;
  if (count == 0) return 0;
  auto* names = static_cast<const XQChar**>(sockAlloc(a, sizeof(XQChar*) * size_t(count)));
  auto* given = static_cast<const XQChar**>(sockAlloc(a, sizeof(XQChar*) * size_t(count)));
  if (!names || !given) {
    // One of the two allocations may have succeeded, so both go back.
    sockFree(a, names);
    sockFree(a, given);
    XQ_LOG(s->ext->logger, XQ_LOG_TRACE, "   Failed to allocate SSL parameter arrays");
    return XQS_NOMEM;
  }
  int32_t i = 0;
  // The index i moves on for set options alone, which leaves no gaps. With just the certificate
  // and the key given, k of 1 and 2 fill slots 0 and 1 and count is 2.
  for (int k = 0; k < 3; ++k)
    if (lengths[k] > 0) {
      names[i] = text(kNames[k]);
      given[i++] = values[k];
    }
  // Arrays from an earlier activation are replaced here, after both new ones are filled.
  sockFree(a, s->sslNames);
  sockFree(a, s->sslValues);
  s->sslNames = names;
  s->sslValues = given;
  s->sslCount = count;
  return 0;
}

// Settles the run mode first, then the port, then either drops the network options for an
// inherited connection or completes key, host and TLS parameters, and at last hands over to the
// producer or consumer. The port comes early because its absence can itself turn on inheriting.
XQStatus activate(XQAppender* a) {
  SocketAppender* s = sockOf(a);
  SockExt* ext = s->ext;
  XQLogger* lg = ext->logger;
  XQHndlp h = sockKernel(ext);
  if (s->runMode == SOCK_RUN_NONE) {
    XQ_LOG(lg, XQ_LOG_TRACE, "   No runMode specified");
    return SOCK_NO_RUN_MODE;
  }
  const bool consumer = s->runMode == SOCK_RUN_CONSUMER;
  XQStatus rc = 0;
  bool found = false;
  if (!(s->flags & SOCK_FLAG_INHERIT)) {
    // Zero stands for no port given, so setting the port option to 0 also leads to this lookup.
    if (s->port == 0) {
      static const char kPortName[] = "SOCKET_APPENDER_PORT";
      XQChar* portText = nullptr;
      int64_t portLen = 0;
      if ((rc = textOption(a, kPortName, &portText, &portLen, &found)) != 0) return rc;
      if (found) {
        // The appender takes the text over before it is converted, so the error returns below need
        // not free it.
        sockFree(a, s->portText);
        s->portText = portText;
        s->portTextLen = portLen;
        int32_t number = 0;
        int64_t used = 0;
        rc = xqzs2i(portText, portLen, 1, &used, &number);
        if (rc != 0) {
          XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to convert '%hs' port value (%.*s)", kPortName, int(portLen), portText);
          return rc;
        }
        // A number outside the port range would wrap to another port.
        if (number < 0 || number > 65535) {
          XQ_LOG(lg, XQ_LOG_TRACE, "   Value of '%hs' is not a port number: %.*s", kPortName, int(portLen), portText);
          XQ_LOG_STATUS(lg, XQ_LOG_ERROR, SOCK_INVALID_OPTION, "SocketAppender", 20,
                        wide(U"SOCKET_APPENDER_PORT"), int(portLen), portText);
          return SOCK_INVALID_OPTION;
        }
        s->port = uint16_t(number);
        XQ_LOG(lg, XQ_LOG_TRACE, "   Using configured '%hs' port %d", kPortName, int(s->port));
      }
    } else {
      XQ_LOG(lg, XQ_LOG_TRACE, "   Using configured port %d", int(s->port));
    }
    // A producer without a port has nowhere to connect and falls back to inheriting. A consumer
    // goes on with port 0.
    if (!consumer && s->port == 0) {
      XQ_LOG(lg, XQ_LOG_TRACE, "   No connection information given, defaulting to inherited connection");
      s->flags |= SOCK_FLAG_INHERIT;
    }
  }

  // Tested afresh and not as an else of the block above, since that block may just have set the
  // flag.
  if (s->flags & SOCK_FLAG_INHERIT) {
    if (s->host) {
      // Pointer and length are cleared along with the free, so a second activation does not
      // release the same memory again.
      sockFree(a, s->host);
      s->host = nullptr;
      s->hostLen = 0;
      XQ_LOG(lg, XQ_LOG_TRACE, "   Inheriting connections, ignoring specified host.");
    }
    if (s->key) {
      sockFree(a, s->key);
      s->key = nullptr;
      s->keyLen = 0;
      XQ_LOG(lg, XQ_LOG_TRACE, "   Inheriting connections, ignoring specified key.");
    }
    if (s->port) {
      s->port = 0;
      XQ_LOG(lg, XQ_LOG_TRACE, "   Inheriting connections, ignoring specified port.");
    }
    if (s->protocol) {
      setProtocol(s, SOCK_PROTO_TCP);
      XQ_LOG(lg, XQ_LOG_TRACE, "   Inheriting connections, setting protocol to TCP.");
    }
    // The SSL options stay stored but have no effect, as tlsParameters is called in the other
    // branch alone.
    if (hasSslOptions(a)) XQ_LOG(lg, XQ_LOG_TRACE, "   Inheriting connections, ignoring specified SSL options.");
  } else {
    // The key.
    if (consumer && s->keyLen == 0) {
      // A consumer without a key makes one up from a new UUID.
      uint8_t uuid[16] = {};
      rc = service<UuidGenerateFn>(h, K_UUID_GENERATE)(h, uuid);
      // SOCK_UUID_INFO still comes with a usable UUID, so it is accepted and cleared below.
      if (rc != 0 && rc != SOCK_UUID_INFO) {
        XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to acquire authentication key, status=0x%x", rc);
        return rc;
      }
      rc = 0;
      XQChar textKey[36];
      xqUuidToStr(uuid, textKey);
      // The text form is 36 characters, 32 hex digits and 4 hyphens. It sits on the stack and must
      // be copied before the appender can keep it.
      XQChar* key = sockCopy(a, textKey, 36);
      if (!key) {
        XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to capture authentication key");
        return XQS_NOMEM;
      }
      sockFree(a, s->key);
      s->key = key;
      s->keyLen = 36;
    } else if (!consumer && s->keyLen == 0) {
      XQChar* key = nullptr;
      int64_t keyLen = 0;
      // A producer cannot invent a key, because it has to match the consumer's, so it looks for a
      // configured one. Finding none is allowed and leaves the key empty.
      if ((rc = textOption(a, "SOCKET_APPENDER_AUTHKEY", &key, &keyLen, &found)) != 0) return rc;
      if (found) {
        sockFree(a, s->key);
        s->key = key;
        s->keyLen = keyLen;
        XQ_LOG(lg, XQ_LOG_TRACE, "   Using configured secured key");
      }
    }
    if (s->keyLen > 0) XQ_LOG(lg, XQ_LOG_TRACE, "   Using configured secure key");
    // Must follow the choice of key, since it converts whatever s->key holds now, even an empty
    // one.
    if ((rc = keyToUtf8(a)) != 0) return rc;

    // The host.
    if (s->host) {
      XQ_LOG(lg, XQ_LOG_TRACE, "   Using configured hostname %.*s", int(s->hostLen), s->host);
    } else {
      // For a consumer the host is the address to listen on, for a producer the machine to reach,
      // so each has its own option name.
      const char* hostName = consumer ? "SOCKET_APPENDER_LISTEN_ON_HOST" : "SOCKET_APPENDER_HOSTNAME";
      XQChar* host = nullptr;
      int64_t hostLen = 0;
      if ((rc = textOption(a, hostName, &host, &hostLen, &found)) != 0) return rc;
      if (found) {
        // Nothing is freed first, because this branch is entered with a null host.
        s->host = host;
        s->hostLen = hostLen;
        XQ_LOG(lg, XQ_LOG_TRACE, "   Using configured '%hs' hostname %.*s", hostName, int(hostLen), host);
      } else if (!(s->flags & SOCK_FLAG_HOSTNAME)) {
        // Producer and consumer configured alike both fall to TCP here, so
        // they still meet; the traffic stays on this machine.
        s->host = sockCopy(a, text(kLocalhost), 9);
        if (!s->host) {
          XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to allocate '%hs' value", hostName);
          return XQS_NOMEM;
        }
        s->hostLen = 9;
        // The protocol must change before the TLS test after this block, which then skips building
        // the SSL arrays.
        if (hasSslOptions(a)) {
          XQ_LOG(lg, XQ_LOG_TRACE, "   Local host connection, ignoring specified SSL options.");
          setProtocol(s, SOCK_PROTO_TCP);
        }
      } else {
        // The call is given room for 510 characters, which keeps the last zeroed element back as a
        // terminator.
        XQChar name[511] = {};
        int64_t nameLen = 0;
        rc = sockLocalHostName(ext, name, 510, &nameLen);
        if (rc != 0) {
          XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to acquire hostname, status=0x%x", rc);
          return rc;
        }
        s->host = sockCopy(a, name, nameLen);
        if (!s->host) {
          XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to allocate '%hs' value", hostName);
          return XQS_NOMEM;
        }
        s->hostLen = nameLen;
      }
    }
    // Runs after the host is settled, as the localhost default may have switched the protocol to
    // TCP. TLS without any SSL option builds no arrays.
    if (s->protocol == SOCK_PROTO_TLS && hasSslOptions(a) && (rc = tlsParameters(a)) != 0) return rc;
  }

  if (!consumer) {
    XQ_LOG(lg, XQ_LOG_TRACE, "   Activating producer");
    return ProducerActivate(a);
  }
  static const char kPidName[] = "Producer.Pid";
  // The constant goes in as narrow text, with the wide arguments left empty. The lengths are 12
  // for "Producer.Pid" and 7 for "%S{pid}".
  rc = xq4asockAppenderAddConstant(a, 0, nullptr, 0, nullptr, 0, nullptr, 0, kPidName, 12,
                                   reinterpret_cast<const char*>(u8"%S{pid}"), 7, nullptr, 0);
  // A failure here is logged and activation goes on, because the status returned is that of
  // ConsumerActivate.
  if (rc != 0) XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to set 'Producer.Pid' constant, status=0x%x", rc);
  XQ_LOG(lg, XQ_LOG_TRACE, "   Activating consumer");
  return ConsumerActivate(a);
}

// The threshold option's text for a level number.
const char32_t* thresholdText(uint32_t level) {
  // The level is the index, so 4 gives INFO. Levels 0 and 9 give an empty text, and the bound
  // keeps larger numbers such as 12 out of the ten entries and names them UNKNOWN.
  static const char32_t* const kNames[] = {U"", U"ALL", U"TRACE", U"DEBUG", U"INFO", U"WARN", U"ERROR", U"FATAL", U"OFF", U""};
  return level <= 9 ? kNames[level] : U"UNKNOWN";
}

// Null counts as length 0, which lets optional parameters be passed on without a test of their
// own.
int64_t length(const XQChar* t) {
  int64_t n = 0;
  if (t)
    while (t[n]) ++n;
  return n;
}

}  // namespace

// The tag of a row selects the case in SocketAppenderSetOption, so a new option needs a row, a
// case and a larger SOCK_OPTION_COUNT. The counts 3 and 2 must match the protocol and run mode
// tables.
const ResultsOptionRow kSockOptions[SOCK_OPTION_COUNT] = {
    SOCK_ROW("authenticationKey", SOCK_OPT_KEY, RESULTS_STRING, nullptr, 0),
    SOCK_ROW("cloneConfig", SOCK_OPT_CLONE, RESULTS_BOOLEAN, nullptr, 0),
    SOCK_ROW("host", SOCK_OPT_HOST, RESULTS_STRING, nullptr, 0),
    SOCK_ROW("inherit", SOCK_OPT_INHERIT, RESULTS_BOOLEAN, nullptr, 0),
    SOCK_ROW("maxClients", SOCK_OPT_MAX_CLIENTS, RESULTS_INTEGER, nullptr, 0),
    SOCK_ROW("maxMessageSize", SOCK_OPT_MAX_MESSAGE, RESULTS_INTEGER, nullptr, 0),
    SOCK_ROW("nonBlocking", SOCK_OPT_NON_BLOCKING, RESULTS_BOOLEAN, nullptr, 0),
    SOCK_ROW("port", SOCK_OPT_PORT, RESULTS_INTEGER, nullptr, 0),
    SOCK_ROW("protocol", SOCK_OPT_PROTOCOL, RESULTS_DICTIONARY, kProtocols, 3),
    SOCK_ROW("runMode", SOCK_OPT_RUN_MODE, RESULTS_DICTIONARY, kRunModes, 2),
};

extern "C" {

// Finds the option by name, has its value converted to the row's type, checks the range and stores
// it in the appender. Connection settings are stored here and take effect when activate reads
// them.
XQ_EXPORT XQStatus SocketAppenderSetOption(XQAppender* a, const XQChar* name, int64_t nameLen, const XQChar* value,
                                           int64_t valueLen) {
  if (!a || !name) return XQS_INVALID;
  SocketAppender* s = sockOf(a);
  XQLogger* lg = s->ext->logger;
  // The key is a shared secret: it is never shown.
  const ResultsOptionRow* row = resultsFindEntry(kSockOptions, SOCK_OPTION_COUNT, 0, name, nameLen);
  const bool secret = row && row->tag == SOCK_OPT_KEY;
  // The mask has a fixed width of 8, so the log does not reveal the key's length either. A null
  // value is shown as empty text.
  const XQChar* shown = secret ? text(kMask) : (value ? value : text(U""));
  const int shownLen = secret ? 8 : int(value ? valueLen : 0);
  XQ_LOG(lg, XQ_LOG_TRACE, ">> SocketAppenderSetOption(%.*s, %.*s)", int(nameLen), name, shownLen, shown);

  ResultsAttribute* attr = nullptr;
  uint8_t present = 0;
  XQStatus rc = resultsLookupOption(nullptr, common(a)->pool, kSockOptions, SOCK_OPTION_COUNT, name, nameLen, value,
                                    valueLen, 0, &present, &attr, nullptr);
  // Logs the option with its possibly masked value and yields the status for the caller to store
  // in rc.
  auto refuse = [&] {
    XQ_LOG_STATUS(lg, XQ_LOG_ERROR, SOCK_INVALID_OPTION, "SocketAppender", int(nameLen), name, shownLen, shown);
    return SOCK_INVALID_OPTION;
  };
  if (rc == RESULTS_NO_SUCH_OPTION) {
    rc = SOCK_UNKNOWN_OPTION;
    XQ_LOG_STATUS(lg, XQ_LOG_ERROR, rc, "SocketAppender", int(nameLen), name);
  } else if (rc != 0) {
    // The underlying reason is logged first, because the caller gets SOCK_INVALID_OPTION whatever
    // the lookup reported.
    XQ_LOG_STATUS(lg, XQ_LOG_ERROR, rc);
    rc = refuse();
  } else {
    const ResultsValue* v = attr->count > 0 ? attr->values[0] : nullptr;
    auto captureFailed = [&] {
      XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to capture '%.*s' option", int(nameLen), name);
      return refuse();
    };
    switch (attr->tag) {
      case SOCK_OPT_KEY:
      case SOCK_OPT_HOST: {
        // The copy is made before the old text is freed, so running out of memory leaves the
        // earlier setting intact.
        XQChar* copy = sockCopy(a, value, valueLen);
        if (!copy) {
          rc = XQS_NOMEM;
          XQ_LOG_STATUS(lg, XQ_LOG_ERROR, rc);
          break;
        }
        // The references pick the key or the host, so that one free-and-replace sequence serves
        // both.
        XQChar*& field = attr->tag == SOCK_OPT_KEY ? s->key : s->host;
        int64_t& fieldLen = attr->tag == SOCK_OPT_KEY ? s->keyLen : s->hostLen;
        sockFree(a, field);
        field = copy;
        fieldLen = valueLen;
        break;
      }
      case SOCK_OPT_CLONE:
      case SOCK_OPT_INHERIT: {
        const uint32_t bit = attr->tag == SOCK_OPT_CLONE ? SOCK_FLAG_CLONE : SOCK_FLAG_INHERIT;
        // A false value clears the bit, so a later setting can undo an earlier true one.
        s->flags = v->value.boolean ? (s->flags | bit) : (s->flags & ~bit);
        break;
      }
      case SOCK_OPT_MAX_CLIENTS:
        if (v->value.i32 < 0)
          rc = captureFailed();
        else
          s->maxClients = v->value.i32;
        break;
      case SOCK_OPT_MAX_MESSAGE:
        // Accepts 1 to 1048576 and rounds up to a multiple of 1024: 1 becomes 1024, 1025 becomes
        // 2048 and 1048576 stays as it is.
        if (v->value.i32 <= 0 || v->value.i32 > 1048576)
          rc = captureFailed();
        else
          s->maxMessageSize = (uint32_t(v->value.i32) + 1023u) & ~1023u;
        break;
      case SOCK_OPT_NON_BLOCKING:
        s->nonBlocking = v->value.boolean;
        break;
      case SOCK_OPT_PORT:
        // Checked before the cast to 16 bits, where 65536 would turn into 0 and read as no port
        // given.
        if (v->value.i32 < 0 || v->value.i32 > 65535)
          rc = captureFailed();
        else
          s->port = uint16_t(v->value.i32);
        break;
      case SOCK_OPT_PROTOCOL:
        setProtocol(s, v->code ? SOCK_PROTO_TLS : SOCK_PROTO_TCP);
        break;
      case SOCK_OPT_RUN_MODE:
        s->runMode = v->code;
        break;
      default:
        XQ_LOG(lg, XQ_LOG_TRACE, "Unrecognized option tag %d", int(attr->tag));
        break;
    }
  }
  // Reached after success and failure alike. It must stay behind the switch, because v was taken
  // from attr.
  if (attr) resultsAttributeDestroy(common(a)->pool, attr);
  XQ_LOG(lg, XQ_LOG_TRACE, "<< 0x%x=SocketAppenderSetOption(%.*s, %.*s)", rc, int(nameLen), name, shownLen, shown);
  return rc;
}

// Call it once the options are set: without a run mode it fails with SOCK_NO_RUN_MODE. Otherwise
// the result is the first failure met while completing the options, or the status of the
// producer's or consumer's own activation.
XQ_EXPORT XQStatus SocketAppenderActivateOptions(XQAppender* a) {
  if (!a) return XQS_INVALID;
  XQLogger* lg = sockExtOf(a)->logger;
  XQ_LOG(lg, XQ_LOG_TRACE, ">> SocketAppenderActivateOptions(0x%p)", static_cast<void*>(a));
  const XQStatus rc = activate(a);
  // A refused value was logged with its inserts where it was found.
  if (rc != 0 && rc != SOCK_INVALID_OPTION) XQ_LOG_STATUS(lg, XQ_LOG_ERROR, rc);
  XQ_LOG(lg, XQ_LOG_TRACE, "<< 0x%x=SocketAppenderActivateOptions(0x%p)", rc, static_cast<void*>(a));
  return rc;
}

// Applies the block member by member and stops at the first failure, with the members before it
// left applied. Without an appender or a block there is nothing to do and the result is 0.
XQ_EXPORT XQStatus xq4asockApplyParameters(XQAppender* a, const SocketAppenderParms* given, XQJnl* jnl) {
  if (!a || !given) return 0;
  SocketAppender* s = sockOf(a);
  // The run mode must already be set for the right logger to be chosen. Any mode but consumer logs
  // as a producer.
  XQLogger* lg = s->runMode == SOCK_RUN_CONSUMER ? s->ext->consumerLogger : s->ext->producerLogger;
  // The masked flags are merged before the version is checked, so they stay set even if the block
  // is then refused.
  s->flags |= given->flags & SOCK_PARMS_COPIED_FLAGS;
  if (given->version != 0 && given->version != 1) {
    XQ_LOG(lg, XQ_LOG_TRACE, "   Specified parms version (%d) is beyond current version (%d)", given->version, 1);
    if (jnl) xqlStatusToJnl(jnl, XQ_SEV_ERROR, SOCK_PARMS_VERSION, given->version);
    return SOCK_PARMS_VERSION;
  }
  // Starts zeroed, so members that a version 0 block lacks read as not given.
  SocketAppenderParms parms{};
  if (given->version == 0) {
    XQ_LOG(lg, XQ_LOG_TRACE, "   Migrating given parms version (%d) to current version (%d)", 0, 1);
    // Copies just the version 0 size, since the caller's older block may end there and a full
    // struct copy would read past it.
    std::memcpy(&parms, given, SOCK_PARMS_V0_SIZE);
  } else {
    parms = *given;
  }
  // Goes through the appender's operations table and not straight to SocketAppenderSetOption,
  // because "threshold" below is not among kSockOptions.
  auto setOption = common(a)->ops->setOption;
  // Values must end with a NUL, as their length is measured here. The option's status is passed
  // back unchanged after it is logged and, if a journal was given, recorded there.
  auto set = [&](const char32_t* option, const XQChar* value, const char* failure) -> XQStatus {
    const XQStatus rc = setOption(a, text(option), length(text(option)), value, length(value));
    if (rc != 0) {
      XQ_LOG(lg, XQ_LOG_TRACE, "%hs", failure);
      if (jnl) {
        // The option statuses name the option and the value; the key is shown masked.
        const bool secret = std::u32string_view(option) == U"authenticationKey";
        const XQChar* shown = secret ? text(kMask) : value;
        xqlStatusToJnl(jnl, XQ_SEV_ERROR, rc, "SocketAppender", int(length(text(option))), text(option),
                       int(length(shown)), shown);
      }
    }
    return rc;
  };
  XQStatus rc = 0;
  // A null member is skipped and leaves the option as it was.
  if (parms.host && (rc = set(U"host", parms.host, "   Failed to set host parameter")) != 0) return rc;
  if (parms.port && (rc = set(U"port", parms.port, "   Failed to set port parameter")) != 0) return rc;
  if (parms.protocol && (rc = set(U"protocol", parms.protocol, "   Failed to set protocol parameter")) != 0) return rc;
  if (parms.key && (rc = set(U"authenticationKey", parms.key, "   Failed to set key parameter")) != 0) return rc;
  // Unlike the text members, inherit and cloneConfig are set on every call, so a clear flag turns
  // off an option that was true before.
  if ((rc = set(U"inherit", text(parms.flags & SOCK_FLAG_INHERIT ? U"true" : U"false"),
                "   Failed to set inherit parameter")) != 0)
    return rc;
  if ((rc = set(U"cloneConfig", text(parms.flags & SOCK_FLAG_CLONE ? U"true" : U"false"),
                "   Failed to set cloneConfig parameter")) != 0)
    return rc;
  if (parms.pattern) {
    const int64_t n = length(parms.pattern);
    // The pattern is stored directly and not through an option. A copy is kept because the block
    // belongs to the caller.
    XQChar* copy = sockCopy(a, parms.pattern, n);
    if (!copy) {
      XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to capture '%hs' option", "conversionPattern");
      if (jnl) xqlStatusToJnl(jnl, XQ_SEV_ERROR, XQS_NOMEM);
      return XQS_NOMEM;
    }
    sockFree(a, s->pattern);
    s->pattern = copy;
    s->patternLen = n;
  }
  // Testing the array in the loop condition means that a count given with a null array adds
  // nothing.
  for (int32_t i = 0; i < parms.constantCount && parms.constants; ++i) {
    const SockParmsConstant& c = parms.constants[i];
    // Here the wide arguments carry the constant and the narrow ones stay empty, the reverse of
    // the call in activate. A null name, value or default goes in with length 0.
    rc = xq4asockAppenderAddConstant(a, 1, c.name, length(c.name), c.value, length(c.value), c.defaultValue,
                                     length(c.defaultValue), nullptr, 0, nullptr, 0, nullptr, 0);
    if (rc != 0) {
      // Stands in for null strings in the log call, whose %s arguments need something to read.
      static const XQChar kNone[1] = {0};
      XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to set constant parameter[%d]: %s=%s(%s)", int(i), c.name ? c.name : kNone,
             c.value ? c.value : kNone, c.defaultValue ? c.defaultValue : kNone);
      return rc;
    }
  }
  // Zero means no threshold was given. Other numbers travel as the option's text, so 5 is set as
  // "WARN", and judging "UNKNOWN" is left to the option.
  if (parms.threshold != 0 &&
      (rc = set(U"threshold", text(thresholdText(parms.threshold)), "   Failed to set threshold parameter")) != 0)
    return rc;
  if (parms.adjust) {
    // The pointer leads to an object whose first member is the function itself. The same pointer
    // is passed as first argument, so the function can reach data stored behind it. It runs last
    // and so sees the other parameters already applied.
    auto adjust = *static_cast<SockAdjustFn*>(parms.adjust);
    if ((rc = adjust(parms.adjust, a, jnl)) != 0) {
      XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to set adjust parameter");
      return rc;
    }
  }
  return 0;
}

}  // extern "C"
