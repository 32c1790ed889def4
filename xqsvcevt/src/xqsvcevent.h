// The service-event extension: its record, the records callers pass to the
// envelope builders, and the module's internal entry points.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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
inline constexpr XQStatus SVCEVT_BAD_JSON = 0x8BBFF8D5;         // the event text is no JSON
inline constexpr XQStatus SVCEVT_UUID_LOCAL = 0x803FC28F;       // a UUID unique to this machine only: still usable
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

// ---------------------------------------------------------------------------
// Connections, providers, listeners and senders.

struct xqSvcEventConnection;
struct xqSvcEventProvider;
struct xqSvcEventListener;
struct ServiceEvent;

// The record a caller may pass to a connect operation. Of each pair of texts
// the XQChar one is used when its pointer is not null, else the UTF-8 one.
struct xqSvcEventConnectionInfo {
  const XQChar* host;                 // 1
  const char* hostU8;                 // 2
  int32_t port;                       // 3
  uint32_t pad3;
  const XQChar* userName;             // 4
  const char* userNameU8;             // 5
  const XQChar* password;             // 6
  const char* passwordU8;             // 7
  const XQChar* certificate;          // 8
  const char* certificateU8;          // 9
  const XQChar* privateKey;           // 10
  const char* privateKeyU8;           // 11
  const XQChar* caList;               // 12
  const char* caListU8;               // 13
  const XQChar* brokerType;           // 14
  const char* brokerTypeU8;           // 15
  uint8_t brokerConfig;               // 16: 1 builds the broker configuration from 17-21
  uint8_t pad16[7];
  const XQChar* brokerHost;           // 17
  int32_t brokerPort;                 // 18
  uint8_t brokerTLS;                  // 19
  uint8_t pad19[3];
  const XQChar* brokerUserName;       // 20
  const XQChar* brokerPassword;       // 21
};
static_assert(offsetof(xqSvcEventConnectionInfo, hostU8) == 8 && offsetof(xqSvcEventConnectionInfo, port) == 16 &&
              offsetof(xqSvcEventConnectionInfo, userName) == 24 &&
              offsetof(xqSvcEventConnectionInfo, passwordU8) == 48 &&
              offsetof(xqSvcEventConnectionInfo, certificate) == 56 &&
              offsetof(xqSvcEventConnectionInfo, caListU8) == 96 &&
              offsetof(xqSvcEventConnectionInfo, brokerType) == 104 &&
              offsetof(xqSvcEventConnectionInfo, brokerTypeU8) == 112 &&
              offsetof(xqSvcEventConnectionInfo, brokerConfig) == 120 &&
              offsetof(xqSvcEventConnectionInfo, brokerHost) == 128 &&
              offsetof(xqSvcEventConnectionInfo, brokerPort) == 136 &&
              offsetof(xqSvcEventConnectionInfo, brokerTLS) == 140 &&
              offsetof(xqSvcEventConnectionInfo, brokerUserName) == 144 &&
              offsetof(xqSvcEventConnectionInfo, brokerPassword) == 152 && sizeof(xqSvcEventConnectionInfo) == 160);

typedef XQStatus (*SvcConnectFn)(xqSvcEventConnection* conn, const XQChar* providerName,
                                 const xqSvcEventConnectionInfo* info);
typedef XQStatus (*SvcStartFn)(xqSvcEventConnection* conn);
typedef void (*SvcStopFn)(xqSvcEventConnection* conn);

// The provider interface; the provider's own state follows it.
struct xqSvcEventProvider {
  XQObjectHeader hdr;
  XQPool* pool;
  XQLogger* logger;
  XQStatus (*connect)(xqSvcEventProvider* provider, xqSvcEventConnection* conn);
  XQStatus (*listen)(xqSvcEventProvider* provider, xqSvcEventListener* listener);
  XQStatus (*send)(XQSvcEventExt* ext, xqSvcEventProvider* provider, XQDictionaryObj* event, XQStringObj* json,
                   int32_t persist);
  XQStatus (*reconnect)(xqSvcEventProvider* provider, xqSvcEventConnection* conn);
};

// The fields every listener, sender and background sender begins with.
struct xqSvcEventConnection {
  XQObjectHeader hdr;
  XQSvcEventExt* ext;
  XQPool* pool;
  XQStringObj* host;        // UTF-8
  int32_t port;
  uint8_t tls;
  uint8_t pad[3];
  XQStringObj* certificate;
  XQStringObj* privateKey;
  XQStringObj* caList;
  XQStringObj* userName;
  XQStringObj* password;
  XQStringObj* tenant;
  XQStringObj* brokerType;
  XQDictionaryObj* brokerConfig;
  xqSvcEventProvider* provider;
  SvcConnectFn connect;
  SvcConnectFn connectSSL;
  SvcStartFn start;         // listeners: initListener
  SvcStopFn stop;           // listeners: cleanupListener
};
static_assert(offsetof(xqSvcEventConnection, ext) == 72 && offsetof(xqSvcEventConnection, host) == 88 &&
              offsetof(xqSvcEventConnection, port) == 96 && offsetof(xqSvcEventConnection, tls) == 100 &&
              offsetof(xqSvcEventConnection, certificate) == 104 &&
              offsetof(xqSvcEventConnection, brokerConfig) == 160 && offsetof(xqSvcEventConnection, stop) == 200);

// A received event.
struct ServiceEvent {
  XQObjectHeader hdr;
  XQPool* pool;
  XQStringObj* contentType;
  XQStringObj* address;
  XQStringObj* subject;
  XQStringObj* body;
  void* payload;  // the body parsed as JSON, or null
};

typedef void (*SvcListenerCallbackFn)(ServiceEvent* event, void* context);
typedef XQStatus (*SvcSetTextFn)(xqSvcEventListener* listener, const XQChar* text);
typedef XQStatus (*SvcSetU8TextFn)(xqSvcEventListener* listener, const char* text);
typedef XQStatus (*SvcWakeFn)(xqSvcEventProvider* provider, xqSvcEventListener* listener);

struct xqSvcEventListener {
  xqSvcEventConnection conn;
  XQStringObj* filter;      // subject filter, UTF-8
  XQStringObj* address;     // event address, UTF-8
  XQThread* thread;
  XQEvent* stopEvent;
  XQEvent* exitEvent;
  uint8_t threadStarted;
  uint8_t pad[7];
  SvcListenerCallbackFn callback;
  void* context;
  uint8_t parseOptions[3];
  uint8_t pad2[5];
  XQStringObj* identifier;  // UTF-8
  SvcSetTextFn setIdentifier;
  SvcSetU8TextFn setIdentifierU8;
  SvcSetTextFn setTenant;
  SvcSetU8TextFn setTenantU8;
  SvcWakeFn wake;
};

struct xqSvcEventSender;
typedef XQStatus (*SvcSendFn)(xqSvcEventSender* sender, XQDictionaryObj* event, int32_t persist, int32_t retries);
typedef XQStatus (*SvcSendJsonFn)(xqSvcEventSender* sender, XQDictionaryObj* event, XQStringObj* json,
                                  int32_t persist, int32_t retries);
typedef XQStatus (*SvcReconnectFn)(xqSvcEventSender* sender);

struct xqSvcEventSender {
  xqSvcEventConnection conn;
  XQLock* sendLock;
  SvcSendFn send;
  SvcSendJsonFn sendUsingJSON;
  SvcReconnectFn reconnect;
};

struct xqSvcEventBackgroundSender {
  xqSvcEventSender sender;
  XQQueueObj* queue;
  uint8_t threadStarted;
  uint8_t pad[7];
  XQThread* thread;
  XQEvent* exitEvent;
  XQObjDestroyFn senderDestroy;
};

// The extension's operations that hand out connection objects.
typedef XQStatus (*SvcCreateListenerFn)(XQSvcEventExt* ext, XQPool* pool, SvcListenerCallbackFn callback,
                                        void* context, const XQChar* addressXQ, const XQChar* filterXQ,
                                        const char* addressU8, const char* filterU8, uint8_t useUTF8,
                                        xqSvcEventListener** out);
typedef XQStatus (*SvcCreateSenderFn)(XQSvcEventExt* ext, XQPool* pool, xqSvcEventSender** out);
typedef XQStatus (*SvcCreateBackgroundSenderFn)(XQSvcEventExt* ext, XQPool* pool, const XQChar* providerName,
                                                uint8_t useTLS, const xqSvcEventConnectionInfo* info,
                                                xqSvcEventBackgroundSender** out);

// The parameter block of the kernel's thread creation: entry, argument, the
// event the kernel posts when the thread ends, flags.
struct SvcThreadParms {
  int64_t (*entry)(void* arg);
  void* arg;
  XQEvent* exitEvent;
  uint32_t flags;
};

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
  SvcCreateListenerFn createListener;             // 6
  SvcCreateSenderFn createSender;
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
  SvcCreateBackgroundSenderFn createBackgroundSender;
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

// Where and how to reach Consul, made per look-up sequence from the
// kernel's options and released with its header.
struct ConsulConfiguration {
  XQObjectHeader hdr;
  XQPool* pool;
  XQStringObj* address;  // the base URL of the HTTP interface
  XQStringObj* unused1;
  XQStringObj* token;    // sent as "X-Consul-Token"; null for none
  XQStringObj* caList;   // read only with TLS
  XQStringObj* unused2;
  uint8_t tls;
};

extern "C" {
XQ_EXPORT XQ_EXT_S* xqsvcevt(XQHndlp handle, XQJnl* jnl);
// A GET or (put 1) PUT to Consul whose answer is only logged.
XQ_EXPORT XQStatus sendConsulRequest(XQDictionaryExt* dictionaryExt, const ConsulConfiguration* cfg, XQPool* pool,
                                     const char* path, void* body, uint8_t put, XQLogger* logger);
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
// A tenant's key file: exactly the 32 bytes of an AES-256 key into a byte
// buffer in pool. Missing: 0x803FC065; empty, no regular file or read short:
// 0x803FC064; any other size: 0x803FC003; there but unreadable: 0x803FC009.
XQStatus readSecret(XQSvcEventExt* ext, const XQStringObj* path, XQPool* pool, XQByteBuffer** key);

// Objects of the module (connection.cpp): the header from the string
// extension's base-object services, zero-filled pool blocks, loggers and the
// kernel's default journal.
void initHeader(XQSvcEventExt* ext, XQObjectHeader* hdr, const char* className, XQObjDestroyFn destroy);
void* allocZeroed(XQPool* pool, size_t bytes);
void freeBlock(XQPool* pool, void* block);
XQLogger* getLogger(const char32_t* name);
XQJnl* defaultJournal();
// Replaces *field with a UTF-8 string object of the chosen text of a pair
// (the XQChar text when given, else the UTF-8 one) made in pool.
XQStatus setU8Field(XQSvcEventExt* ext, XQPool* pool, const XQChar* xq, const char* u8, XQStringObj** field);
// Replaces *field with an object, releasing the old one.
void replaceField(XQStringObj** field, XQStringObj* value);
bool isTextObject(const void* obj);
// Whether an event is posted, without waiting.
bool eventPosted(XQEvent* event);

// Connections (connection.cpp).
XQStatus connect(xqSvcEventConnection* conn, const XQChar* providerName, const xqSvcEventConnectionInfo* info);
XQStatus connectSSL(xqSvcEventConnection* conn, const XQChar* providerName, const xqSvcEventConnectionInfo* info);
XQStatus destroyConnection(void* conn);

// Listeners (listener.cpp).
XQStatus createListener(XQSvcEventExt* ext, XQPool* pool, SvcListenerCallbackFn callback, void* context,
                        const XQChar* addressXQ, const XQChar* filterXQ, const char* addressU8, const char* filterU8,
                        uint8_t useUTF8, xqSvcEventListener** out);
XQStatus serviceEventDestroy(void* event);
// A received event with its header filled, or null without memory.
ServiceEvent* newServiceEvent(const XQBaseServices* base, XQPool* pool);
// A received message body as a new event in pool: the body copied as UTF-8
// text and parsed with the six option bytes as the payload. A body that is
// no JSON (or nests deeper than the parser goes) leaves the payload null,
// logged with the event's type as given; only a body that cannot be copied
// fails.
XQStatus receivedEvent(const XQBaseServices* base, XQStringExt* stringExt, XQInstJsonExt* json, XQPool* pool,
                       const uint8_t options[6], const char* body, int64_t length, std::string_view type,
                       XQLogger* logger, ServiceEvent** out);
bool isListener(const void* conn);

// Senders (sender.cpp).
XQStatus createSender(XQSvcEventExt* ext, XQPool* pool, xqSvcEventSender** out);
XQStatus createBackgroundSender(XQSvcEventExt* ext, XQPool* pool, const XQChar* providerName, uint8_t useTLS,
                                const xqSvcEventConnectionInfo* info, xqSvcEventBackgroundSender** out);

// The Brel provider (xqsvcevtbrel.cpp).
XQStatus brelProviderCreate(XQSvcEventExt* ext, xqSvcEventConnection* conn, xqSvcEventProvider** out);
// Discovery through Consul for a connection without a host: the service's
// host and port, TLS and the locations, the credentials, the broker type and
// the broker configuration that type needs.  No Consul address: 0x803FC004.
XQStatus brelGetConnectionInfo(XQSvcEventExt* ext, xqSvcEventConnection* conn, XQLogger* logger);
// TLS from "OSENV.BREL_TLS_ENABLED"; with it the location options fill the
// locations not set yet.
XQStatus brelGetTLS(XQSvcEventExt* ext, xqSvcEventConnection* conn);
// A location not set yet from its option; unreadable or empty leaves it null.
XQStatus getSSLEnv(XQStringExt* stringExt, XQPool* pool, const char32_t* option, XQStringObj** field);
// The RabbitMQ look-ups as a broker configuration {"hostname", "port",
// "isSSL", "username", "password"}.
XQStatus brelGetRabbitConfig(XQSvcEventExt* ext, xqSvcEventConnection* conn, const ConsulConfiguration* cfg,
                             XQDictionaryObj** out, XQLogger* logger);
// The broker configuration {"brokerHost", "brokerPort"} of another broker
// type, into the connection.
XQStatus brelGetBrokerConfig(XQSvcEventExt* ext, xqSvcEventConnection* conn, const ConsulConfiguration* cfg,
                             XQLogger* logger);
// A message body as a received event (base-object services, string and JSON
// extensions, pool, the six parse option bytes, body, logger, out event).
XQStatus brelToServiceEvent(const XQBaseServices* base, XQStringExt* stringExt, XQInstJsonExt* json, XQPool* pool,
                            const uint8_t options[6], const char* body, int64_t length, XQLogger* logger,
                            ServiceEvent** out);
// Whether a received event is the shutdown event of this listener, started
// at startTime.
bool isOwnShutdown(xqSvcEventListener* listener, ServiceEvent* event, double startTime, XQLogger* logger);

// The RabbitMQ provider (xqsvcevtprov.cpp), for listeners only.
XQStatus rabbitProviderCreate(XQSvcEventExt* ext, xqSvcEventConnection* conn, xqSvcEventProvider** out);
// Discovery through Consul: the catalog entry of an answer (an array stands
// for its first dictionary), the server's host, port and TLS tag, and the
// credentials; the connection's fields filled from them and the options.
void* rabbitFindServer(void* answer);
XQStatus rabbitGetServer(XQSvcEventExt* ext, const ConsulConfiguration* cfg, XQPool* pool, XQStringObj** host,
                         int32_t* port, uint8_t* tls, XQLogger* logger);
XQStatus rabbitGetCredentials(XQSvcEventExt* ext, const ConsulConfiguration* cfg, XQPool* pool, XQStringObj** user,
                              XQStringObj** password, XQLogger* logger);
XQStatus rabbitGetConnectionInfo(XQSvcEventExt* ext, xqSvcEventConnection* conn, XQLogger* logger);
// Decimal text of a 32-bit integer, as a new UTF-8 string object or
// appended to one.
XQStatus intToU8String(XQStringExt* stringExt, XQPool* pool, int32_t value, XQStringObj** out);
XQStatus u8StringAppendInt(XQStringObj* s, int32_t value);

// The Consul client (xqsvcevtconsul.cpp). The configuration is null with
// status 0 when no Consul address is configured.
XQStatus getConsulConfiguration(XQSvcEventExt* ext, XQPool* pool, ConsulConfiguration** out);
XQStatus freeConsulConfiguration(void* configuration);
XQStatus deploymentIsSSL(XQStringExt* stringExt, XQPool* pool, uint8_t* flag);
// A GET of path with query; the answer body lands in a buffer of pool.
XQStatus sendConsulQuery(XQDictionaryExt* dictionaryExt, const ConsulConfiguration* cfg, XQPool* pool,
                         const char* path, const char* query, void* body, char** response, int64_t* length,
                         XQLogger* logger);
// A GET or (put 1) PUT of path whose answer is only logged.
XQStatus sendConsulRequest(XQDictionaryExt* dictionaryExt, const ConsulConfiguration* cfg, XQPool* pool,
                           const char* path, void* body, uint8_t put, XQLogger* logger);
// The kernel object parsed from the JSON answer to path.
XQStatus getConsulEntry(XQSvcEventExt* ext, const ConsulConfiguration* cfg, XQPool* pool, const char* path,
                        void** out, XQLogger* logger);
// The stored bytes of one key-value entry as a new UTF-8 string object.
XQStatus getConsulValue(XQSvcEventExt* ext, const ConsulConfiguration* cfg, XQPool* pool, const char* path,
                        XQStringObj** out, XQLogger* logger);

// UTF-8 of XQChar text.
std::string toUtf8(const XQChar* text, int64_t length);

// Length of a NUL-terminated XQChar text.
inline int64_t textLength(const XQChar* t) {
  int64_t n = 0;
  while (t && t[n]) ++n;
  return n;
}

}  // namespace svcevt
