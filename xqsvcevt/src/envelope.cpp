// The service-event envelope: time-stamp text, headers, subject, the
// envelope itself, resource and security events, and session signatures.
#include <cmath>

#include "xq/chars.h"
#include "xq/numbers.h"
#include "xq/utf.h"
#include "xq/uuid.h"
#include "xqsvcevent.h"

using namespace xq;

namespace svcevt {

namespace {

// Reinterprets the literal without converting it, which works only while XQChar and char32_t have
// the same width and encoding.
const XQChar* x(const char32_t* s) { return reinterpret_cast<const XQChar*>(s); }

constexpr char32_t kTimeStampFormat[] = U"%04d-%02d-%02dT%02d:%02d:%02d.%09d%c%02d:%02d";
// The length is passed to the formatter without the terminator. The assertion makes an edit to the
// pattern stop the build until the count is looked at again.
static_assert(std::size(kTimeStampFormat) - 1 == 45);

// The length travels with the text, so appending a label needs no count; it must be updated by
// hand when a label changes.
struct CategoryLabel {
  const char32_t* text;
  int64_t length;
};
// Indexed by the header information's category; 2 has no label.
constexpr CategoryLabel eventCategoryLabels[] = {{U"access", 6}, {U"change", 6}};
// Doubles as the upper bound of the category: 0 and 1 index the table, 2 means no label, and
// setSubjectHeader rejects anything higher. A new label needs this value raised with it.
constexpr uint32_t CATEGORY_NONE = 2;

const void* numberServices() {
  XQHndlp h = Exported_XQHandle;
  void* nls = h ? serviceData(h, K_NLS) : nullptr;
  return nls ? slotPtr(nls, NLS_NUMBER_SERVICES) : nullptr;
}

// A thread property (borrowed) or null.
void* threadProperty(XQDictionaryObj* props, const char* name) {
  void* v = nullptr;
  return props && props->get(props, name, -1, &v) ? v : nullptr;
}

// An entry taken from a text field when it is set, else from an object;
// left out when both are null.
struct TextOrObject {
  int32_t code;
  const void* value;
};
// Pairs each value with the type code that describes it. The variadic entry lists depend on the
// two agreeing, because a text pointer sent under the object code would be read as an object.
TextOrObject textOr(const XQChar* text, void* fallback) {
  if (text) return {XQDICT_TEXT, text};
  return {XQDICT_OBJECT, fallback};
}

// Shared by both kinds of event: headers, subject, payload and contexts are built in turn, each
// step running only while rc is 0. All paths after the argument check meet at the releases at the
// end, and the event is set only on success.
XQStatus buildEvent(XQSvcEventExt* ext, XQPool* pool, const xqSvcEventHeaderInfo* info, const XQChar* subjectPart,
                    const XQChar* message, const XQChar* uri, double timeStamp, double offset, const XQChar* user,
                    XQDictionaryObj* properties, const xqSvcEventErrorInfo* errorInfo,
                    const xqSvcEventHttpInfo* httpInfo, bool security, XQDictionaryObj** event) {
  if (!ext || !info || !event) return XQS_INVALID;
  XQDictionaryExt* dx = ext->dictionaryExt;
  XQDictionaryObj* headers = nullptr;
  XQDictionaryObj* payload = nullptr;
  void* threadUri = nullptr;
  XQStatus rc = createEventHeader(ext, pool, info, &headers);
  if (rc == 0)
    rc = setSubjectHeader(ext->stringExt, pool, headers, info, x(security ? U"security" : U"resource"), subjectPart);
  // The thread is asked only when a resource event comes without a URI. The result is an owned
  // reference, which is why threadUri is released at the end.
  if (rc == 0 && !security && !uri) rc = getURIFromThread(ext, pool, &threadUri);
  if (rc == 0) {
    if (security) {
      rc = dx->createFromEntries(dx, pool, 1, &payload, XQDICT_ENTRY, "action", XQDICT_TEXT, info->activityEvent,
                                 XQDICT_ENTRY, "actionState", XQDICT_TEXT, info->actionState, XQDICT_ENTRY, "message",
                                 XQDICT_TEXT, message, XQDICT_ENTRY, "properties", XQDICT_OBJECT, properties,
                                 XQDICT_END);
    } else {
      // Order of choice is the argument, then the thread's URI object, then empty text, so a
      // resource payload has a "uri" entry even when none is known.
      const TextOrObject u = uri ? TextOrObject{XQDICT_TEXT, uri}
                                 : threadUri ? TextOrObject{XQDICT_OBJECT, threadUri}
                                             : TextOrObject{XQDICT_TEXT, x(U"")};
      rc = dx->createFromEntries(dx, pool, 1, &payload, XQDICT_ENTRY, "action", XQDICT_TEXT, info->activityEvent,
                                 XQDICT_ENTRY, "actionState", XQDICT_TEXT, info->actionState, XQDICT_ENTRY, "message",
                                 XQDICT_TEXT, message, XQDICT_ENTRY, "properties", XQDICT_OBJECT, properties,
                                 XQDICT_ENTRY, "uri", u.code, u.value, XQDICT_END);
    }
  }
  if (rc == 0 && properties && info->category != CATEGORY_NONE) {
    // Indexing needs no range check here because setSubjectHeader has already refused categories
    // above 2, and 2 itself is excluded by the condition. Moving this ahead of that call would
    // lose the protection.
    const CategoryLabel& label = eventCategoryLabels[info->category];
    // Writes into the caller's own dictionary, so properties reused for a later event still hold
    // this category unless it is set again.
    rc = properties->setText(properties, "category", -1, x(label.text), label.length);
  }
  if (rc == 0 && !security) {
    XQDictionaryObj* errorContext = nullptr;
    // Resource events get an error context even without error information: code 0 and an empty
    // message then stand for no error. The HTTP context below is different and is left out when no
    // information is given.
    rc = dx->createFromEntries(dx, pool, 1, &errorContext, XQDICT_ENTRY, "code", XQDICT_INTEGER,
                               static_cast<int64_t>(errorInfo ? errorInfo->code : 0), XQDICT_ENTRY, "message",
                               XQDICT_TEXT, errorInfo && errorInfo->message ? errorInfo->message : x(U""), XQDICT_END);
    if (rc == 0) {
      rc = payload->setObject(payload, "errorContext", -1, errorContext);
      // Drops the local reference whether or not setObject succeeded; rc still carries the result
      // to the exit.
      xqobj::release(errorContext);
    }
  }
  if (rc == 0 && !security && httpInfo) {
    XQDictionaryObj* httpContext = nullptr;
    rc = dx->createFromEntries(dx, pool, 1, &httpContext, XQDICT_ENTRY, "method", XQDICT_TEXT, httpInfo->method,
                               XQDICT_ENTRY, "statusCode", XQDICT_INTEGER, static_cast<int64_t>(httpInfo->statusCode),
                               XQDICT_END);
    if (rc == 0) {
      rc = payload->setObject(payload, "httpContext", -1, httpContext);
      xqobj::release(httpContext);
    }
  }
  if (rc == 0)
    rc = createEvent(dx, ext->stringExt, pool, headers, payload, x(security ? U"security" : U"resource"), timeStamp,
                     offset,
                     x(security ? U"application/vnd.zov.event.security" : U"application/vnd.zov.event.resource"),
                     user, 2, event);
  // Reached after failures as well, which is why the three pointers start as null: a step that
  // never ran leaves its pointer that way.
  xqobj::release(headers);
  xqobj::release(payload);
  xqobj::release(threadUri);
  return rc;
}

}  // namespace

std::string toUtf8(const XQChar* text, int64_t length) { return xq::utf8String(text, length); }

// Writes the date and time of dateTime as they are and appends the offset as a label, without
// shifting one by the other. The caller must pass a time already expressed in that offset. The
// text is stored only on success.
XQStatus formatDateTime(XQStringExt* stringExt, XQPool* pool, void** text, double dateTime, double offset) {
  if (!stringExt || !text) return XQS_INVALID;
  double whole = 0;
  const double fraction = std::modf(dateTime, &whole);
  int32_t month = 0, day = 0, year = 0, hour = 0, minute = 0, second = 0;
  xqzdmdy(&month, &day, &year, nullptr, dateTime);
  xqzdhms(&hour, &minute, &second, dateTime);
  // The fraction is cut, not rounded, so it can't reach a full second: a dateTime ending in .25
  // gives 250000000, printed with nine digits.
  const int32_t nanoseconds = static_cast<int32_t>(fraction * 1000000000.0);
  // The sign is taken before the magnitude, so it survives an hour part of zero: -1800 seconds
  // prints as -00:30.
  const int sign = offset < 0 ? '-' : '+';
  const double magnitude = std::fabs(offset);
  // Offsets are in seconds. For 19800 the division gives 5.5, cut to 5 hours; the remaining 1800
  // seconds make 30 minutes, so the text ends in +05:30.
  const int32_t hours = static_cast<int32_t>(magnitude / 3600);
  const int32_t minutes = static_cast<int32_t>((magnitude - hours * 3600.0) / 60);
  void* out = nullptr;
  XQStatus rc = stringExt->format(stringExt, pool, &out, x(kTimeStampFormat), std::size(kTimeStampFormat) - 1,
                                  numberServices(), year, month, day, hour, minute, second, nanoseconds, sign, hours,
                                  minutes);
  if (rc == 0) *text = out;
  return rc;
}

// A token without the claim is not an error: the result is 0 with a null signature, so callers
// must test both. A signature that is returned carries a reference the caller has to release.
XQStatus getSessionSig(XQSvcEventExt* ext, XQPool* pool, const void* token, void** signature) {
  if (!ext || !signature) return XQS_INVALID;
  XQDictionaryObj* claims = nullptr;
  if (XQStatus rc = ext->jwtExt->decode(ext->jwtExt, pool, 0, token, &claims)) return rc;
  void* sig = nullptr;
  // The claims dictionary lends the value, so a reference is added before the dictionary is
  // released; in the other order the signature could vanish with it.
  if (claims->get(claims, "session_sig", -1, &sig)) xqobj::addRef(sig);
  *signature = sig;
  xqobj::release(claims);
  return 0;
}

// Accepts only an XQChar string object, converts it to a temporary UTF-8 object and leaves the
// rest to getSessionSig. The temporary is released whether or not decoding worked.
XQStatus getSessionSigXQ(XQSvcEventExt* ext, XQPool* pool, const void* token, void** signature) {
  if (!ext || !signature || !xqobj::isClass(token, XQCLASS_STRING)) return XQS_INVALID;
  const auto* t = static_cast<const XQStringObj*>(token);
  void* u8 = nullptr;
  if (XQStatus rc =
          ext->stringExt->u8FromXQChar(ext->stringExt, &u8, pool, static_cast<const XQChar*>(t->text), t->length))
    return rc;
  XQStatus rc = getSessionSig(ext, pool, u8, signature);
  xqobj::release(u8);
  return rc;
}

// Gathers each header from the information record, the thread's properties or a fixed default, and
// builds the dictionary in one call. The event source has no fallback, so null or empty text is
// refused. On success the caller owns the headers; on failure the output is untouched.
XQStatus createEventHeader(XQSvcEventExt* ext, XQPool* pool, const xqSvcEventHeaderInfo* info,
                           XQDictionaryObj** headers) {
  if (!ext || !info || !headers) return XQS_INVALID;
  if (!info->eventSource || !info->eventSource[0]) return XQS_INVALID;
  XQDictionaryObj* props = threadProperties(ext);
  // For the correlator and the two trace values the record comes first and the thread is the
  // fallback, the reverse of the application name below.
  const TextOrObject correlator = textOr(info->correlationId, threadProperty(props, "correlator"));
  const TextOrObject traceparent = textOr(info->traceparent, threadProperty(props, "traceparent"));
  const TextOrObject tracestate = textOr(info->tracestate, threadProperty(props, "tracestate"));
  // The thread's application name wins over the field.
  void* threadApp = threadProperty(props, "clientAppName");
  const TextOrObject appName = threadApp ? TextOrObject{XQDICT_OBJECT, threadApp}
                                         : TextOrObject{XQDICT_TEXT, info->applicationName};
  void* sessionSig = info->sessionSignature ? info->sessionSignature : threadProperty(props, "sessionSignature");
  // The defaults are narrow literals and the record's fields are XQChar text, so the type code has
  // to change along with the pointer.
  const TextOrObject deployment = info->deploymentId ? TextOrObject{XQDICT_TEXT, info->deploymentId}
                                                     : TextOrObject{XQDICT_U8TEXT, "zarn"};
  const TextOrObject address = info->eventAddress ? TextOrObject{XQDICT_TEXT, info->eventAddress}
                                                  : TextOrObject{XQDICT_U8TEXT, "zov.application"};
  const TextOrObject remote = info->remoteAddress ? TextOrObject{XQDICT_TEXT, info->remoteAddress}
                                                  : TextOrObject{XQDICT_U8TEXT, ""};
  XQDictionaryExt* dx = ext->dictionaryExt;
  XQDictionaryObj* d = nullptr;
  XQStatus rc = dx->createFromEntries(
      dx, pool, 1, &d,                                                                         //
      XQDICT_ENTRY, "Content-Type", XQDICT_U8TEXT, "application/vnd.zov.event+json",           //
      XQDICT_ENTRY, "zov-event-source", XQDICT_TEXT, info->eventSource,                        //
      XQDICT_ENTRY, "__tenant", XQDICT_TEXT, info->tenant ? info->tenant : x(U"UAA"),          //
      XQDICT_ENTRY, "zov-activity-correlator-id", correlator.code, correlator.value,           //
      XQDICT_ENTRY, "zov-trace-id", correlator.code, correlator.value,                         //
      XQDICT_ENTRY, "traceparent", traceparent.code, traceparent.value,                        //
      XQDICT_ENTRY, "tracestate", tracestate.code, tracestate.value,                           //
      XQDICT_ENTRY, "zov-deployment-id", deployment.code, deployment.value,                    //
      XQDICT_ENTRY, "zov-administrative-action", XQDICT_BOOLEAN, info->administrativeAction ? 1 : 0,  //
      XQDICT_ENTRY, "zov-activity-event", XQDICT_TEXT, info->activityEvent,                    //
      XQDICT_ENTRY, "zov-event-action", XQDICT_TEXT, info->activityEvent,                      //
      XQDICT_ENTRY, "zov-event-action-state", XQDICT_TEXT, info->actionState,                  //
      XQDICT_ENTRY, "zov-application-name", appName.code, appName.value,                       //
      XQDICT_ENTRY, "zov-event-address", address.code, address.value,                          //
      XQDICT_ENTRY, "zov-remote-address", remote.code, remote.value,                           //
      XQDICT_ENTRY, "session_sig", XQDICT_OBJECT, sessionSig,                                  //
      XQDICT_END);
  if (rc != 0) return rc;
  *headers = d;
  return 0;
}

// Builds a dotted subject: last part of the address, event type, middle part, category, activity,
// state. With the default address, type "resource", source "orders", category 0 and activity
// "login" but no state, it becomes "application.resource.orders.access.login". Missing optional
// parts are skipped along with their dot.
XQStatus setSubjectHeader(XQStringExt* stringExt, XQPool* pool, XQDictionaryObj* headers,
                          const xqSvcEventHeaderInfo* info, const XQChar* eventType, const XQChar* subjectPart) {
  if (!stringExt || !headers || !info || !eventType || !info->eventSource) return XQS_INVALID;
  // Must come before the label lookup below, and buildEvent relies on it too: a category of 3 or
  // more would index past the two labels.
  if (info->category > CATEGORY_NONE) return XQS_INVALID;
  const XQChar* address = info->eventAddress ? info->eventAddress : x(U"zov.application");
  const int64_t addressLength = textLength(address);
  const int64_t dot = xqzsndx(address, addressLength, x(U"."), 1);
  // Starts after the dot found: in "zov.application" the dot is at index 3, so the subject begins
  // at 4. An address without a dot gives a negative index and is used whole.
  const int64_t start = dot >= 0 ? dot + 1 : 0;
  XQStringObj* subject = nullptr;
  if (XQStatus rc = stringExt->builderCreate(stringExt, pool, address + start, addressLength - start, 1, &subject))
    return rc;
  // The dot goes in front of each part, so the subject never ends in one, whichever optional parts
  // follow.
  auto append = [&](const XQChar* part, int64_t length) -> XQStatus {
    if (XQStatus rc = subject->append(subject, x(U"."), 1, XQ_ENC_XQCHAR)) return rc;
    return subject->append(subject, part, length, XQ_ENC_XQCHAR);
  };
  // The caller's subject part is used only when the flag is set and the text is non-null;
  // otherwise the event source, checked above, fills the place.
  const XQChar* middle = info->subjectPartFlag && subjectPart ? subjectPart : info->eventSource;
  XQStatus rc = append(eventType, textLength(eventType));
  if (rc == 0) rc = append(middle, textLength(middle));
  if (rc == 0 && info->category < CATEGORY_NONE) {
    const CategoryLabel& label = eventCategoryLabels[info->category];
    rc = append(x(label.text), label.length);
  }
  if (rc == 0 && info->activityEvent) rc = append(info->activityEvent, textLength(info->activityEvent));
  if (rc == 0 && info->actionState) {
    // The record is const and xqzstlo works in place on its buffer, so the state is copied first.
    // The headers built from the same record keep the original spelling.
    std::u32string lower(reinterpret_cast<const char32_t*>(info->actionState),
                         static_cast<size_t>(textLength(info->actionState)));
    xqzstlo(reinterpret_cast<XQChar*>(lower.data()), static_cast<int64_t>(lower.size()));
    rc = append(reinterpret_cast<const XQChar*>(lower.data()), static_cast<int64_t>(lower.size()));
  }
  if (rc == 0) rc = headers->setObject(headers, "zov-event-subject", -1, subject);
  xqobj::release(subject);
  return rc;
}

// Wraps finished headers and payload with a fresh identifier and a time stamp. A timeStamp of 0
// means now, and the offset passed with it is then ignored. The caller keeps its own references to
// headers and payload, as buildEvent's releases show.
XQStatus createEvent(XQDictionaryExt* dictionaryExt, XQStringExt* stringExt, XQPool* pool, XQDictionaryObj* headers,
                     XQDictionaryObj* payload, const XQChar* type, double timeStamp, double offset,
                     const XQChar* payloadType, const XQChar* user, int32_t version, XQDictionaryObj** event) {
  if (!dictionaryExt || !stringExt || !headers || !payload || !type || !payloadType || !event) return XQS_INVALID;
  if (timeStamp == 0) {
    // Now, as GMT date and time with offset 0: the host's zone offset would
    // name another instant, since the date and time are not shifted by it.
    timeStamp = xqzdtgmt(nullptr);
    offset = 0;
  }
  void* stamp = nullptr;
  if (XQStatus rc = formatDateTime(stringExt, pool, &stamp, timeStamp, offset)) return rc;
  XQHndlp h = Exported_XQHandle;
  uint8_t uuid[16];
  XQChar id[36];
  // From here failures run through rc instead of returning early, because the stamp is already
  // held and must be released below.
  XQStatus rc = service<UuidGenerateFn>(h, K_UUID_GENERATE)(h, uuid);
  if (rc == 0) rc = xqUuidToStr(uuid, id);
  XQDictionaryObj* ev = nullptr;
  if (rc == 0)
    rc = dictionaryExt->createFromEntries(
        dictionaryExt, pool, 1, &ev,                                              //
        XQDICT_ENTRY, "headers", XQDICT_OBJECT, headers,                          //
        XQDICT_ENTRY, "id", XQDICT_TEXT_LENGTH, id, static_cast<int64_t>(36),     //
        XQDICT_ENTRY, "payload", XQDICT_OBJECT, payload,                          //
        XQDICT_ENTRY, "payloadType", XQDICT_TEXT, payloadType,                    //
        XQDICT_ENTRY, "timeStamp", XQDICT_OBJECT, stamp,                          //
        XQDICT_ENTRY, "type", XQDICT_TEXT, type,                                  //
        XQDICT_ENTRY, "user", XQDICT_TEXT, user ? user : x(U""),                  //
        XQDICT_ENTRY, "version", XQDICT_INTEGER, static_cast<int64_t>(version),   //
        XQDICT_END);
  xqobj::release(stamp);
  if (rc == 0) *event = ev;
  return rc;
}

// The only entry that passes error and HTTP information on, since those contexts belong to
// resource events alone.
XQStatus createResourceEvent(XQSvcEventExt* ext, XQPool* pool, const xqSvcEventHeaderInfo* info,
                             const XQChar* subjectPart, const XQChar* message, const XQChar* uri, double timeStamp,
                             double offset, const XQChar* user, XQDictionaryObj* properties,
                             const xqSvcEventErrorInfo* errorInfo, const xqSvcEventHttpInfo* httpInfo,
                             XQDictionaryObj** event) {
  return buildEvent(ext, pool, info, subjectPart, message, uri, timeStamp, offset, user, properties, errorInfo,
                    httpInfo, false, event);
}

// The payload holds action, state, message and properties; the security flag also switches the
// subject's type part and the payload type.
XQStatus createSecurityEvent(XQSvcEventExt* ext, XQPool* pool, const xqSvcEventHeaderInfo* info,
                             const XQChar* subjectPart, const XQChar* message, const XQChar* uri, double timeStamp,
                             double offset, const XQChar* user, XQDictionaryObj* properties, XQDictionaryObj** event) {
  return buildEvent(ext, pool, info, subjectPart, message, uri, timeStamp, offset, user, properties, nullptr, nullptr,
                    true, event);
}

XQStatus addObjectProperties(XQDictionaryObj* properties, const XQChar* name, const XQChar* type, const XQChar* uri,
                             const XQChar* path) {
  if (!properties) return XQS_INVALID;
  const struct {
    const char* key;
    const XQChar* text;
  } entries[] = {{"objectName", name}, {"objectType", type}, {"objectUri", uri}, {"objectPath", path}};
  for (const auto& e : entries) {
    // A null text leaves any entry already under that key as it was, while an empty text is
    // stored. If a write fails, the entries before it remain in the dictionary.
    if (!e.text) continue;
    if (XQStatus rc = properties->setText(properties, e.key, -1, e.text, textLength(e.text))) return rc;
  }
  return 0;
}

// Gives the caller an owned reference in both string cases, so the release is the same whichever
// form the thread held. A missing property, or one of another class, returns 0 with null, which
// buildEvent turns into empty text.
XQStatus getURIFromThread(XQSvcEventExt* ext, XQPool* pool, void** uri) {
  if (!ext || !uri) return XQS_INVALID;
  void* value = threadProperty(threadProperties(ext), "uri");
  if (xqobj::isClass(value, XQCLASS_STRING)) {
    // The property is only borrowed from the thread's dictionary, so it needs a reference here;
    // the converted string below is a new object and needs none.
    xqobj::addRef(value);
    *uri = value;
    return 0;
  }
  if (xqobj::isClass(value, XQCLASS_U8STRING)) {
    void* converted = nullptr;
    if (XQStatus rc = ext->stringExt->toXQString(ext->stringExt, value, pool, &converted)) return rc;
    *uri = converted;
    return 0;
  }
  *uri = nullptr;
  return 0;
}

}  // namespace svcevt
