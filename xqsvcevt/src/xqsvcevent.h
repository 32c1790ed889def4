// The service-event extension: its record, the records callers pass to the
// envelope builders, and the module's internal entry points.
#pragma once

#include <cstddef>
#include <string>

#include "xq/ext.h"
#include "xq/status.h"
#include "xqdictionary.h"
#include "xqebrel.h"
#include "xqeeam.h"
#include "xqequ.h"
#include "xqinstjson.h"
#include "xqjwt.h"
#include "xqobject.h"
#include "xqstring.h"

// Statuses of the module.
inline constexpr XQStatus SVCEVT_NOT_A_STRING = 0x8BBFF858;     // a value that should be a string or dictionary is not
inline constexpr XQStatus SVCEVT_BAD_METHOD = 0x8BBFF8D2;       // unknown encryption method (insert: the method)
inline constexpr XQStatus SVCEVT_ENCRYPT_FAILED = 0x8BBFF8D6;   // the payload could not be encrypted
inline constexpr XQStatus SVCEVT_NO_CIPHER_EXT = 0x8BBFF8D8;    // the cipher extension could not be loaded
inline constexpr XQStatus SVCEVT_NO_CIPHER = 0x8BBFF8DA;        // the cipher could not be made
inline constexpr XQStatus SVCEVT_ENCODE_FAILED = 0x8BBFF8DE;    // a buffer could not be encoded as text
inline constexpr XQStatus SVCEVT_NO_HEADERS = 0x8BBFF8DF;       // the event has no headers
inline constexpr XQStatus SVCEVT_START_NO_CIPHER = 0x803FC190;  // encryption start without the cipher extension
inline constexpr XQStatus SVCEVT_NO_FILE = 0x803FC065;          // no such file
// A key file that exists but cannot be opened or examined.
inline constexpr XQStatus SVCEVT_FILE_UNREADABLE = XQS_UNAVAILABLE;

struct XQSvcEventExt;

// The caller's header information.
struct xqSvcEventHeaderInfo {
  const XQChar* deploymentId;
  const XQChar* tenant;
  uint8_t administrativeAction;
  uint8_t pad[3];
  uint32_t category;  // 0 access, 1 change, 2 none
  const XQChar* activityEvent;
  const XQChar* actionState;
  const XQChar* eventAddress;
  const XQChar* eventSource;  // required, not empty
  const XQChar* remoteAddress;
  const XQChar* applicationName;
  const XQChar* correlationId;
  const XQChar* traceparent;
  const XQChar* tracestate;
  void* reserved;
  void* sessionSignature;  // string object or null
  uint8_t subjectPartFlag;
};
static_assert(offsetof(xqSvcEventHeaderInfo, administrativeAction) == 16 &&
              offsetof(xqSvcEventHeaderInfo, category) == 20 && offsetof(xqSvcEventHeaderInfo, activityEvent) == 24 &&
              offsetof(xqSvcEventHeaderInfo, eventSource) == 48 && offsetof(xqSvcEventHeaderInfo, tracestate) == 88 &&
              offsetof(xqSvcEventHeaderInfo, sessionSignature) == 104 &&
              offsetof(xqSvcEventHeaderInfo, subjectPartFlag) == 112 && sizeof(xqSvcEventHeaderInfo) == 120);

struct xqSvcEventErrorInfo {
  int64_t code;
  const XQChar* message;
};
static_assert(offsetof(xqSvcEventErrorInfo, message) == 8 && sizeof(xqSvcEventErrorInfo) == 16);

struct xqSvcEventHttpInfo {
  const XQChar* method;
  int32_t statusCode;
};
static_assert(offsetof(xqSvcEventHttpInfo, statusCode) == 8 && sizeof(xqSvcEventHttpInfo) == 16);

// The leading fields of every connection object (listener, sender,
// background sender); the rest come with the connections.
struct xqSvcEventConnection {
  XQObjectHeader hdr;
  XQSvcEventExt* ext;
  XQPool* pool;
};

typedef XQStatus (*SvcFormatDateTimeFn)(XQStringExt* stringExt, XQPool* pool, void** text, double dateTime,
                                        double offset);
typedef XQStatus (*SvcGetSessionSigFn)(XQSvcEventExt* ext, XQPool* pool, const void* token, void** signature);
typedef XQStatus (*SvcCreateEventHeaderFn)(XQSvcEventExt* ext, XQPool* pool, const xqSvcEventHeaderInfo* info,
                                           XQDictionaryObj** headers);
typedef XQStatus (*SvcSetSubjectHeaderFn)(XQStringExt* stringExt, XQPool* pool, XQDictionaryObj* headers,
                                          const xqSvcEventHeaderInfo* info, const XQChar* eventType,
                                          const XQChar* subjectPart);
typedef XQStatus (*SvcCreateEventFn)(XQDictionaryExt* dictionaryExt, XQStringExt* stringExt, XQPool* pool,
                                     XQDictionaryObj* headers, XQDictionaryObj* payload, const XQChar* type,
                                     double timeStamp, double offset, const XQChar* payloadType, const XQChar* user,
                                     int32_t version, XQDictionaryObj** event);
typedef XQStatus (*SvcCreateResourceEventFn)(XQSvcEventExt* ext, XQPool* pool, const xqSvcEventHeaderInfo* info,
                                             const XQChar* subjectPart, const XQChar* message, const XQChar* uri,
                                             double timeStamp, double offset, const XQChar* user,
                                             XQDictionaryObj* properties, const xqSvcEventErrorInfo* errorInfo,
                                             const xqSvcEventHttpInfo* httpInfo, XQDictionaryObj** event);
typedef XQStatus (*SvcCreateSecurityEventFn)(XQSvcEventExt* ext, XQPool* pool, const xqSvcEventHeaderInfo* info,
                                             const XQChar* subjectPart, const XQChar* message, const XQChar* uri,
                                             double timeStamp, double offset, const XQChar* user,
                                             XQDictionaryObj* properties, XQDictionaryObj** event);
typedef XQStatus (*SvcAddObjectPropertiesFn)(XQDictionaryObj* properties, const XQChar* name, const XQChar* type,
                                             const XQChar* uri, const XQChar* path);
typedef XQStatus (*SvcSetThreadPropertyFn)(XQSvcEventExt* ext, const XQChar* name, int64_t nameLength,
                                           const XQChar* value, int64_t valueLength);
typedef XQStatus (*SvcSetThreadU8PropertyFn)(XQSvcEventExt* ext, const char* name, int64_t nameLength,
                                             const char* value, int64_t valueLength);
typedef XQStatus (*SvcClearThreadPropertiesFn)(XQSvcEventExt* ext);
typedef XQStatus (*SvcSetConsulTokenFn)(XQSvcEventExt* ext, void* token);
typedef XQStatus (*SvcSetConsulTokenXQTextFn)(XQSvcEventExt* ext, const XQChar* text);
// Encrypts an event in place (sender, event).
typedef XQStatus (*SvcEncryptEventFn)(void* sender, XQDictionaryObj* event);
// Encrypts a UTF-8 string object with a key (extension, text, key, out
// ciphertext, out nonce).
typedef XQStatus (*SvcEncryptTextFn)(XQSvcEventExt* ext, const XQStringObj* text, const XQByteBuffer* key,
                                     XQByteBuffer** ciphertext, XQByteBuffer** nonce);

// The event-encryption state.
struct SvcEventEncryption {
  uint8_t enabled;
  uint8_t pad[7];
  SvcEncryptEventFn encryptEvent;
  XQEeamExt* cipherExt;
  SvcEncryptTextFn encryptText;
  void* further[4];  // room for objects this module never sets
};
static_assert(offsetof(SvcEventEncryption, encryptEvent) == 8 && offsetof(SvcEventEncryption, cipherExt) == 16 &&
              offsetof(SvcEventEncryption, encryptText) == 24);

// The extension record.
struct XQSvcEventExt {
  XQ_EXT_S hdr;                                   // 1
  XQPool* pool;                                   // 2 "xqstring pool"
  XQStringExt* stringExt;                         // 3
  const XQBaseServices* baseServices;             // 4
  XQDictionaryExt* dictionaryExt;                 // 5
  XQInstJsonExt* instJsonExt;
  XQEbrelExt* ebrelExt;
  XQJwtExt* jwtExt;
  XQEquExt* equExt;
  void* createListener;                           // 6 (with the listeners)
  void* createSender;                             //   (with the senders)
  SvcFormatDateTimeFn formatDateTime;
  SvcGetSessionSigFn getSessionSig;
  SvcGetSessionSigFn getSessionSigXQ;
  SvcCreateEventHeaderFn createEventHeader;
  SvcSetSubjectHeaderFn setSubjectHeader;
  SvcCreateEventFn createEvent;
  SvcCreateResourceEventFn createResourceEvent;
  XQLock* tlsLock;                                // 7
  void* tlsSlot;
  uint8_t tlsCreated;
  uint8_t pad7[7];
  SvcSetThreadPropertyFn setThreadProperty;       // 8
  SvcSetThreadU8PropertyFn setThreadU8Property;
  SvcClearThreadPropertiesFn clearThreadProperties;
  void* createBackgroundSender;                   //   (with the senders)
  XQLock* tokenLock;                              // 9
  XQStringObj* consulToken;
  SvcSetConsulTokenXQTextFn setConsulTokenXQText;  // 10
  SvcSetConsulTokenFn setConsulToken;
  SvcAddObjectPropertiesFn addObjectProperties;
  SvcEventEncryption encryption;                  // 11
  XQLogger* logger;                               // 12
  SvcCreateSecurityEventFn createSecurityEvent;   // 13
};
static_assert(offsetof(XQSvcEventExt, pool) == 72 && offsetof(XQSvcEventExt, stringExt) == 80 &&
              offsetof(XQSvcEventExt, baseServices) == 88 && offsetof(XQSvcEventExt, dictionaryExt) == 96 &&
              offsetof(XQSvcEventExt, equExt) == 128 && offsetof(XQSvcEventExt, createListener) == 136 &&
              offsetof(XQSvcEventExt, createResourceEvent) == 200 && offsetof(XQSvcEventExt, tlsLock) == 208 &&
              offsetof(XQSvcEventExt, tlsCreated) == 224 && offsetof(XQSvcEventExt, setThreadProperty) == 232 &&
              offsetof(XQSvcEventExt, tokenLock) == 264 && offsetof(XQSvcEventExt, setConsulTokenXQText) == 280 &&
              offsetof(XQSvcEventExt, encryption) == 304 && offsetof(XQSvcEventExt, logger) == 368 &&
              offsetof(XQSvcEventExt, createSecurityEvent) == 376 && sizeof(XQSvcEventExt) == 384);

extern "C" {
XQ_EXPORT XQ_EXT_S* xqsvcevt(XQHndlp handle, XQJnl* jnl);
}

namespace svcevt {

// Thread-local properties (threadprops.cpp).
XQStatus createTLSSlot(XQSvcEventExt* ext);
XQStatus createThreadInfo(XQSvcEventExt* ext, XQDictionaryObj** out);
void destroyThreadInfo(void* dictionary);
// The calling thread's property dictionary, borrowed; null when it has none.
XQDictionaryObj* threadProperties(XQSvcEventExt* ext);
XQStatus setThreadProperty(XQSvcEventExt* ext, const XQChar* name, int64_t nameLength, const XQChar* value,
                           int64_t valueLength);
XQStatus setThreadU8Property(XQSvcEventExt* ext, const char* name, int64_t nameLength, const char* value,
                             int64_t valueLength);
XQStatus clearThreadProperties(XQSvcEventExt* ext);

// The envelope (envelope.cpp).
XQStatus formatDateTime(XQStringExt* stringExt, XQPool* pool, void** text, double dateTime, double offset);
XQStatus getSessionSig(XQSvcEventExt* ext, XQPool* pool, const void* token, void** signature);
XQStatus getSessionSigXQ(XQSvcEventExt* ext, XQPool* pool, const void* token, void** signature);
XQStatus createEventHeader(XQSvcEventExt* ext, XQPool* pool, const xqSvcEventHeaderInfo* info,
                           XQDictionaryObj** headers);
XQStatus setSubjectHeader(XQStringExt* stringExt, XQPool* pool, XQDictionaryObj* headers,
                          const xqSvcEventHeaderInfo* info, const XQChar* eventType, const XQChar* subjectPart);
XQStatus createEvent(XQDictionaryExt* dictionaryExt, XQStringExt* stringExt, XQPool* pool, XQDictionaryObj* headers,
                     XQDictionaryObj* payload, const XQChar* type, double timeStamp, double offset,
                     const XQChar* payloadType, const XQChar* user, int32_t version, XQDictionaryObj** event);
XQStatus createResourceEvent(XQSvcEventExt* ext, XQPool* pool, const xqSvcEventHeaderInfo* info,
                             const XQChar* subjectPart, const XQChar* message, const XQChar* uri, double timeStamp,
                             double offset, const XQChar* user, XQDictionaryObj* properties,
                             const xqSvcEventErrorInfo* errorInfo, const xqSvcEventHttpInfo* httpInfo,
                             XQDictionaryObj** event);
XQStatus createSecurityEvent(XQSvcEventExt* ext, XQPool* pool, const xqSvcEventHeaderInfo* info,
                             const XQChar* subjectPart, const XQChar* message, const XQChar* uri, double timeStamp,
                             double offset, const XQChar* user, XQDictionaryObj* properties, XQDictionaryObj** event);
XQStatus addObjectProperties(XQDictionaryObj* properties, const XQChar* name, const XQChar* type, const XQChar* uri,
                             const XQChar* path);
XQStatus getURIFromThread(XQSvcEventExt* ext, XQPool* pool, void** uri);

// Encryption (xqsvcevtenc.cpp).
XQStatus initEncryption(XQSvcEventExt* ext);
void releaseEncryption(XQSvcEventExt* ext);
XQStatus encryptEvent(void* sender, XQDictionaryObj* event);
XQStatus encU8StringAES256GCM(XQSvcEventExt* ext, const XQStringObj* text, const XQByteBuffer* key,
                              XQByteBuffer** ciphertext, XQByteBuffer** nonce);
XQStatus getEncryptionKey(XQSvcEventExt* ext, const void* tenant, XQPool* pool, XQByteBuffer** key);
XQStatus readSecret(XQSvcEventExt* ext, const XQStringObj* path, XQPool* pool, XQByteBuffer** key);

// UTF-8 of XQChar text.
std::string toUtf8(const XQChar* text, int64_t length);

// Length of a NUL-terminated XQChar text.
inline int64_t textLength(const XQChar* t) {
  int64_t n = 0;
  while (t && t[n]) ++n;
  return n;
}

}  // namespace svcevt
