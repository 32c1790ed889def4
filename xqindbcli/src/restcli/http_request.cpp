/*
 * Builds a REST request in a pool of its own, sends it through the kernel's REST client and turns
 * the answer into a JSON tree or an error text. The create functions share one builder, which
 * loads the extensions, adds the headers and sets the URL, and returns null after undoing a
 * partial build. The submit functions share one sender, which picks the body, collects the reply
 * through a callback and sorts it by HTTP status. The request record carries all the state between
 * these steps, so a caller creates it, fills in the body, submits, reads the reply or error text
 * and then destroys it.
 */
#include "http_request.h"

#include <cstring>
#include <string>
#include <string_view>

#include "json_tree.h"
#include "xq/base64.h"
#include "xq/ext.h"
#include "xq/kernel.h"
#include "xq/log.h"
#include "xq/status.h"
#include "zovjzclihelper.h"
#include "zovutil.h"

namespace {

constexpr const char* kSource = "zovoqarest_http";
constexpr char32_t kFailureText[] = U"REST API HTTP request failed";
// A reply larger than this is refused rather than buffered.
constexpr uint64_t kMaxReplyBytes = uint64_t(1) << 30;
constexpr uint64_t kReplyStep = 65536;

// Blocks come zero-filled. The new request record relies on this for its null pointers, and the
// error text for its terminator.
void* alloc(XQPool* pool, uint64_t bytes) {
  return xq::slotFn<xq::PoolAllocFn>(pool, xq::POOL_ALLOC)(pool, bytes, xq::POOL_ZERO_FILL);
}
void release(XQPool* pool, void* block) {
  if (block) xq::slotFn<xq::PoolFreeFn>(pool, xq::POOL_FREE)(pool, block);
}

// Gives null when the module has no kernel handle, and callers treat that like an extension that
// failed to load.
XQ_EXT_S* load(std::u32string_view name, XQJnl* jnl) {
  XQHndlp h = Exported_XQHandle;
  if (!h) return nullptr;
  return xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
      h, reinterpret_cast<const XQChar*>(name.data()), static_cast<int64_t>(name.size()), jnl);
}

void journal(XQJnl* jnl, XQStatus status) {
  if (!jnl) return;
  xqlStatusToJnl(jnl, XQ_SEV_ERROR, status);
  xq::slotFn<xq::JnlFlushFn>(jnl, xq::JNL_FLUSH)(jnl);
}

// Adds "prefix" + UTF-8 value as one header line.
XQStatus addHeader(HttpRequestParms* r, const char* prefix, const char* value, int64_t valueLength) {
  // With no value the prefix is the whole line, which is how the fixed content type headers are
  // added.
  std::string line(prefix);
  if (value && valueLength > 0) line.append(value, static_cast<size_t>(valueLength));
  XQChar* wide = nullptr;
  int64_t chars = 0;
  XQStatus st = utilTranscodeCharToXQCharNTS(r->pool, line.data(), static_cast<int64_t>(line.size()), &wide, &chars);
  // The line may carry a credential: wipe the narrow copy either way.
  std::memset(line.data(), 0, line.size());
  // A success status without any text is reported as lack of memory, so the client is not handed a
  // null line.
  if (st != 0 || !wide) return st != 0 ? st : XQS_NOMEM;
  st = r->restRequest->addHeader(r->restRequest, wide);
  std::memset(wide, 0, static_cast<size_t>(chars) * sizeof(XQChar));
  release(r->pool, wide);
  return st;
}

// The session password decoded into the request pool (wiped and freed by
// the caller), or null when the session has none.
XQStatus decodedPassword(HttpRequestParms* r, char** plain, int64_t* length) {
  *plain = nullptr;
  *length = 0;
  const OQAText& given = r->owner->password;
  // No password counts as success with null text, so callers must test the pointer as well as the
  // status.
  if (!given.text || given.length == 0) return 0;
  return r->helper->decodeString(r->pool, given.text, plain, length, r->journal);
}

// The length must be the one that came with the text, since exactly that many bytes are
// overwritten before the block goes back to the pool.
void wipe(XQPool* pool, char* text, int64_t length) {
  if (!text) return;
  std::memset(text, 0, static_cast<size_t>(length));
  release(pool, text);
}

// The kind decides the content type, whether a JSON writer exists, which authorization is added
// and how the URL is formed.
enum class Kind { kLivy, kDatabricks, kToken };

XQStatus addLivyAuthorization(HttpRequestParms* r) {
  const DBConnOpts* opts = r->owner->dbConnection;
  const char* type = opts && opts->authType.text ? opts->authType.text : "";
  const size_t n = opts && opts->authType.text ? static_cast<size_t>(opts->authType.length) : 0;
  // No type at all means basic, and so does any leading part of the word: "b" or "bas" matches,
  // while "basics" is too long and "Basic" differs in case. The length test keeps the comparison
  // inside the literal.
  if (n == 0 || (n <= 5 && std::memcmp(type, "basic", n) == 0)) {
    char* plain = nullptr;
    int64_t plainLength = 0;
    XQStatus st = decodedPassword(r, &plain, &plainLength);
    if (st != 0) return st;
    // Basic credentials are user, colon, password in base64. A missing user or password leaves its
    // side of the colon empty.
    std::string joined(r->owner->user.text ? r->owner->user.text : "", r->owner->user.text ? r->owner->user.length : 0);
    joined += ':';
    if (plain) joined.append(plain, static_cast<size_t>(plainLength));
    wipe(r->pool, plain, plainLength);
    XQChar* encoded = nullptr;
    int32_t encodedLength = 0;
    st = base64EncodeBlob(r->pool, joined.data(), static_cast<int64_t>(joined.size()), &encoded, &encodedLength);
    std::memset(joined.data(), 0, joined.size());
    if (st != 0) return st;
    std::string ascii(static_cast<size_t>(encodedLength), '\0');
    // Base64 text is plain ASCII, so narrowing each character to one byte loses nothing.
    for (int32_t i = 0; i < encodedLength; ++i) ascii[static_cast<size_t>(i)] = static_cast<char>(encoded[i]);
    std::memset(encoded, 0, static_cast<size_t>(encodedLength) * sizeof(XQChar));
    release(r->pool, encoded);
    st = addHeader(r, "Authorization: Basic ", ascii.data(), static_cast<int64_t>(ascii.size()));
    std::memset(ascii.data(), 0, ascii.size());
    return st;
  }
  if (n <= 8 && std::memcmp(type, "kerberos", n) == 0) {
    // No header is added in this case. The choice travels in the send parameters, and submit
    // leaves this field alone when it fills in the others.
    r->parms.authKind = 4;
    return 0;
  }
  // The options cannot be null here: without them the length is 0 and the basic branch has already
  // returned.
  const OQAText& token = opts->bearerToken;
  return addHeader(r, "Authorization: Bearer ", token.text, token.text ? token.length : 0);
}

XQStatus addDatabricksAuthorization(HttpRequestParms* r) {
  char* plain = nullptr;
  int64_t plainLength = 0;
  XQStatus st = decodedPassword(r, &plain, &plainLength);
  if (st != 0) return st;
  // For Databricks the decoded session password itself serves as the bearer token.
  st = addHeader(r, "Authorization: Bearer ", plain, plainLength);
  wipe(r->pool, plain, plainLength);
  return st;
}

// A text percent-encoded as one path segment: every byte but the unreserved
// characters.
std::string pathSegment(const char* text, int64_t length) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (int64_t i = 0; i < length; ++i) {
    // The byte must be unsigned, or values from 0x80 up would give a negative index into the hex
    // digits. For example "/" is 0x2F, so its halves 2 and 15 give "%2F", and a slash in the text
    // cannot start a new path segment.
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The wide URL is allocated from the request's pool and stored in the record, where submit picks
// it up.
XQStatus setUrl(HttpRequestParms* r, const std::string& url) {
  return utilTranscodeCharToXQCharNTS(r->pool, url.data(), static_cast<int64_t>(url.size()), &r->url, &r->urlLength);
}

// The host comes from the kernel option if that is set and not empty, else from the built-in
// default. The tenant of the connection options wins over the session's. A tenant "a/b" gives the
// path "/a%2Fb/oauth2/v2.0/token".
std::string tokenUrl(HttpRequestParms* r) {
  std::string host = kDefaultTokenHost;
  char* value = nullptr;
  int64_t valueLength = 0;
  static const char32_t kOption[] = ZOVOQAREST_TOKEN_HOST_OPTION;
  if (utilGetEnvironmentVariable(r->pool, reinterpret_cast<const XQChar*>(kOption),
                                 static_cast<int64_t>(std::char_traits<char32_t>::length(kOption)), &value,
                                 &valueLength) &&
      value && valueLength > 0)
    host.assign(value, static_cast<size_t>(valueLength));
  release(r->pool, value);
  const DBConnOpts* opts = r->owner->dbConnection;
  const OQAText tenant = opts && opts->azureTenantId.text ? opts->azureTenantId : r->owner->tenant;
  return host + "/" + pathSegment(tenant.text ? tenant.text : "", tenant.text ? tenant.length : 0) +
         "/oauth2/v2.0/token";
}

HttpRequestParms* create(OQASession* session, const char* path, XQJnl* jnl, Kind kind) {
  XQHndlp h = Exported_XQHandle;
  if (!h || !session) return nullptr;
  XQPool* pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, jnl, "OQAHttpReqPool");
  if (!pool) return nullptr;
  auto* r = static_cast<HttpRequestParms*>(alloc(pool, sizeof(HttpRequestParms)));
  // Until the record exists there is nothing but the pool to give back; later failures go through
  // the common exit at the end.
  if (!r) {
    xq::destroyObject(pool);
    return nullptr;
  }
  r->pool = pool;
  r->journal = jnl;
  r->owner = session;
  r->tokenRequest = kind == Kind::kToken ? 1 : 0;
  // From here the status gates the steps: once it is nonzero the remaining ones are skipped and
  // the common exit journals it and destroys the request.
  XQStatus st = 0;
  r->rest = reinterpret_cast<XQERestExt*>(load(U"xqerest", jnl));
  if (r->rest) r->restRequest = r->rest->createClient(r->rest, jnl);
  // A missing REST extension and a client that could not be created both end up here, because the
  // client pointer stays null either way.
  if (!r->restRequest) st = XQS_NOMEM;
  if (st == 0)
    st = addHeader(r, kind == Kind::kToken ? "Content-Type: application/x-www-form-urlencoded"
                                           : "Content-Type: application/json",
                   nullptr, 0);
  if (st == 0) {
    // These must be loaded before the authorization step, which decodes the password through the
    // helper, and before the writer is created.
    r->json = reinterpret_cast<XQEJsonExt*>(load(U"xqejson", jnl));
    r->helper = reinterpret_cast<ZovJzCliHelperExt*>(load(U"zovjzclihelper", jnl));
    if (!r->json || !r->helper) st = XQS_UNAVAILABLE;
  }
  // Token requests get no writer; their form-encoded body is set by the caller in the body text.
  // For the others the top-level object is opened here, the caller adds members to it, and submit
  // closes it.
  if (st == 0 && kind != Kind::kToken) {
    XQEJsonWriterParms parms{};
    parms.inputEncoding = XQ_ENC_UTF8;
    parms.outputEncoding = XQ_ENC_UTF8;
    parms.capacity = 256;
    parms.jnl = jnl;
    st = r->json->createWriter(r->json, &parms, &r->writer, jnl);
    if (st == 0 && !r->writer) st = XQS_NOMEM;
    if (st == 0) st = r->writer->begin(r->writer, XQEJSON_OBJECT);
  }
  if (st == 0) {
    if (kind == Kind::kLivy) st = addLivyAuthorization(r);
    if (kind == Kind::kDatabricks) st = addDatabricksAuthorization(r);
  }
  if (st == 0) {
    if (kind == Kind::kToken) {
      st = setUrl(r, tokenUrl(r));
    } else {
      // Service URL and path are joined as they are, so any slash between them has to be part of
      // one of the two.
      std::string url(session->serviceUrl.text ? session->serviceUrl.text : "",
                      session->serviceUrl.text ? session->serviceUrl.length : 0);
      url += path ? path : "";
      st = setUrl(r, url);
    }
  }
  if (st != 0) {
    journal(jnl, st);
    // The request may be only partly built at this point; the destroy function copes with members
    // that are still null.
    httpDestroyRequestParms(r);
    return nullptr;
  }
  return r;
}

// The response buffer's bytes as a view.
std::string_view replyText(const HttpRequestParms* r) {
  return {static_cast<const char*>(r->response.buffer), r->response.buffer ? r->response.length : 0};
}

// Resetting capacity and length along with the pointer makes the response writer allocate afresh
// for the next reply.
void dropReply(HttpRequestParms* r) {
  release(r->pool, r->response.buffer);
  r->response.buffer = nullptr;
  r->response.capacity = 0;
  r->response.length = 0;
}

// kData sends the body text as the caller left it, and kJson takes it from the writer.
enum class Body { kNone, kData, kJson };

XQStatus submit(HttpRequestParms* r, int32_t method, Body body, XQJnl* trace) {
  if (!r) return XQS_INVALID;
  // Clearing the text here also keeps a body from an earlier submit from being sent by a later one
  // with data.
  if (body == Body::kNone) {
    r->bodyText = nullptr;
    r->bodyTextLength = 0;
  }
  if (body == Body::kJson && r->writer) {
    // Ending the writer closes the top-level object, so the text is complete JSON and no members
    // can be added afterwards.
    XQStatus st = r->writer->end(r->writer);
    const char* text = nullptr;
    int64_t bytes = 0;
    if (st == 0) st = r->writer->text(r->writer, &text, &bytes);
    if (st != 0) return st;
    // An object without members is not sent as "{}". The body text then stays as it was, so a text
    // the caller set is sent, and if there is none the request has no body.
    if (text && !(bytes == 2 && std::memcmp(text, "{}", 2) == 0)) {
      r->bodyText = const_cast<char*>(text);
      r->bodyTextLength = bytes;
    }
  }
  // Starts from an empty body, so nothing of an earlier send carries over into the reader's state.
  r->body = RestRequestBody{};
  r->parms.bodyLength = 0;
  if (body != Body::kNone && r->bodyText) {
    r->body.data = reinterpret_cast<const uint8_t*>(r->bodyText);
    r->body.length = static_cast<uint64_t>(r->bodyTextLength);
    r->parms.bodyLength = static_cast<uint64_t>(r->bodyTextLength);
  }
  r->parms.method = method;
  r->parms.url = r->url;
  r->parms.flag = 1;
  r->parms.responseEncoding = XQ_ENC_UTF8;
  // The client passes the context back untyped, so each callback must stay paired with the record
  // it expects: the writer with the response buffer, the reader with the request body.
  r->parms.writer = reinterpret_cast<XQStatus (*)(void*, const void*, uint64_t)>(httpRestResponseWriter);
  r->parms.writerContext = &r->response;
  r->parms.reader = reinterpret_cast<XQStatus (*)(void*, void*, uint64_t*)>(httpRestRequestReader);
  r->parms.readerContext = &r->body;
  r->parms.failureText = reinterpret_cast<const XQChar*>(kFailureText);
  r->parms.pool = r->pool;
  r->parms.jnl = r->journal;
  dropReply(r);
  // The response writer allocates from this pool, so it has to be set before the send starts.
  r->response.pool = r->pool;
  r->reply = nullptr;
  r->httpStatus = 0;
  XQStatus st = r->restRequest->send(r->restRequest, &r->parms, r->journal);
  if (st != 0) return st;
  st = r->restRequest->readStatus(r->restRequest, &r->httpStatus);
  if (st != 0) return st;
  // Redirects count as failures too, since just 200 to 299 pass. The error body stays in the
  // response buffer after this return, so a caller can still have it rendered by
  // logHttpErrorMessageToBuffer before the next submit.
  if (r->httpStatus < 200 || r->httpStatus > 299) {
    logHttpErrorMessage(r, trace);
    return kHttpBadRequest;
  }
  // An empty success reply, such as a 204, is fine and leaves the reply tree null, so callers must
  // check it even when the status is 0.
  if (r->response.length == 0) return 0;
  const std::string_view text = replyText(r);
  if (!r->tokenRequest)
    httpTraceMasked(r->owner, trace, kSource, "submit", U"Response data:\n%.*hs", 0, text.data(),
                    static_cast<int64_t>(text.size()));
  st = jsonParse(r->pool, text.data(), text.size(), &r->reply);
  dropReply(r);
  return st;
}

// The error reply's text: the raw body, or for statuses other than 500
// when asked, the string member "Message" of its top-level object.
void setErrorText(HttpRequestParms* r, bool rawFor500) {
  const std::string_view body = replyText(r);
  const char* text = body.data();
  uint64_t length = body.size();
  // For status 400 and the body {"Message":"no"} the text becomes "no". If the body is not JSON or
  // has no such member, the raw body stands.
  if (!(rawFor500 && r->httpStatus == 500)) {
    JsonNode* first = nullptr;
    if (jsonParse(r->pool, body.data(), body.size(), &first) == 0) {
      const char* message = nullptr;
      uint64_t messageLength = 0;
      jsonGetNodeStringValue(first, "Message", &message, &messageLength);
      if (message) {
        text = message;
        length = messageLength;
      }
    }
  }
  release(r->pool, r->errorText);
  // The extra byte stays zero and terminates the text. If the allocation fails, text and length
  // are null and 0 together.
  r->errorText = static_cast<char*>(alloc(r->pool, length + 1));
  r->errorTextLength = r->errorText ? static_cast<int64_t>(length) : 0;
  if (r->errorText) std::memcpy(r->errorText, text, length);
}

// Steps shared by both error reports; false when the reply had no body
// (0x9ABFE082 is then journaled).
bool reportStart(HttpRequestParms* r, XQJnl* trace) {
  if (r->response.length == 0) {
    if (r->journal) {
      xqlStatusToJnl(r->journal, XQ_SEV_ERROR, kHttpErrorNoResponse, static_cast<int>(r->httpStatus));
      xq::slotFn<xq::JnlFlushFn>(r->journal, xq::JNL_FLUSH)(r->journal);
    }
    return false;
  }
  const std::string_view body = replyText(r);
  if (!r->tokenRequest)
    httpTraceMasked(r->owner, trace, kSource, "logHttpErrorMessage", U"HTTP ERROR [%d] Data:\n%.*hs", static_cast<int32_t>(r->httpStatus),
                    body.data(), static_cast<int64_t>(body.size()));
  return true;
}

}  // namespace

extern "C" {

// Session and path are read while the request is built, but the session must outlive the request,
// because submitting uses it again for masking the trace.
HttpRequestParms* httpLivyCreateRequest(OQASession* session, const char* path, XQJnl* journal) {
  return create(session, path, journal, Kind::kLivy);
}

HttpRequestParms* httpDBrixCreateRequest(OQASession* session, const char* path, XQJnl* journal) {
  return create(session, path, journal, Kind::kDatabricks);
}

HttpRequestParms* httpAzureCreateTokenRequest(OQASession* session, XQJnl* journal) {
  return create(session, nullptr, journal, Kind::kToken);
}

void httpDestroyRequestParms(HttpRequestParms* r) {
  if (!r) return;
  // The client and the writer go before the extensions that created them. The pool goes last since
  // it holds the record, and the pointer is dead afterwards.
  if (r->restRequest) r->restRequest->destroy(r->restRequest);
  if (r->writer) r->writer->destroy(r->writer);
  xq::destroyObject(r->rest);
  xq::destroyObject(r->json);
  xq::destroyObject(r->helper);
  xq::destroyObject(r->pool);
}

XQStatus httpSubmitGetRequest(HttpRequestParms* r, XQJnl* trace) { return submit(r, XQEREST_GET, Body::kNone, trace); }
XQStatus httpSubmitPutRequest(HttpRequestParms* r, XQJnl* trace) { return submit(r, XQEREST_PUT, Body::kNone, trace); }
XQStatus httpSubmitDeleteRequest(HttpRequestParms* r, XQJnl* trace) {
  return submit(r, XQEREST_DELETE, Body::kNone, trace);
}
// The caller sets the body text and its length in the record beforehand; with a null text the POST
// goes out without a body.
XQStatus httpSubmitPostRequestWithData(HttpRequestParms* r, XQJnl* trace) {
  return submit(r, XQEREST_POST, Body::kData, trace);
}
XQStatus httpSubmitPostRequestJson(HttpRequestParms* r, XQJnl* trace) {
  return submit(r, XQEREST_POST, Body::kJson, trace);
}

XQStatus httpRestResponseWriter(RestResponseBuffer* b, const void* data, uint64_t count) {
  if (count == 0) return 0;
  // The limit is tested by subtraction, after the count alone was checked, so neither side can
  // wrap around.
  if (count > kMaxReplyBytes || b->length > kMaxReplyBytes - count) return XQS_NOMEM;
  const uint64_t need = b->length + count + 2;
  if (b->capacity < need) {
    // Rounds up to whole steps. With 65530 bytes held and 10 more arriving, 65542 are needed and
    // the capacity becomes 131072. The two spare bytes in the need leave room for the terminator
    // written below.
    const uint64_t capacity = (need + kReplyStep - 1) / kReplyStep * kReplyStep;
    void* grown = b->buffer ? xq::slotFn<xq::PoolReallocFn>(b->pool, xq::POOL_REALLOC)(b->pool, b->buffer, capacity, 0)
                            : alloc(b->pool, capacity);
    if (!grown) return XQS_NOMEM;
    b->buffer = grown;
    b->capacity = capacity;
  }
  auto* bytes = static_cast<char*>(b->buffer);
  std::memcpy(bytes + b->length, data, count);
  b->length += count;
  bytes[b->length] = '\0';
  return 0;
}

void logHttpErrorMessage(HttpRequestParms* r, XQJnl* trace) {
  if (!r || !reportStart(r, trace)) return;
  // For status 500 the whole body is reported; for other statuses the "Message" member is
  // preferred.
  setErrorText(r, true);
  // The message's text insert is UTF-8 with its byte length.
  if (r->journal) {
    xqlStatusToJnl(r->journal, XQ_SEV_ERROR, kHttpErrorMessage, static_cast<int>(r->httpStatus),
                   static_cast<int>(r->errorTextLength), r->errorText ? r->errorText : "");
    xq::slotFn<xq::JnlFlushFn>(r->journal, xq::JNL_FLUSH)(r->journal);
  }
}

// Leaves the complete rendered message in the error text instead of journaling it. Here "Message"
// is looked for under status 500 as well.
void logHttpErrorMessageToBuffer(HttpRequestParms* r, XQJnl* trace) {
  if (!r || !reportStart(r, trace)) return;
  setErrorText(r, false);
  // Rendered through the request's journal, else the kernel's default one.
  XQHndlp h = Exported_XQHandle;
  XQJnl* jnl = r->journal ? r->journal : (h ? xq::serviceData<XQJnl>(h, xq::K_DEFAULT_JNL) : nullptr);
  if (!jnl) return;
  // A copy of its own is needed because the error text is replaced further down, and it gives the
  // message a terminated string even when there is no text.
  const std::string message(r->errorText ? r->errorText : "", static_cast<size_t>(r->errorTextLength));
  const int chars = static_cast<int>(message.size());
  int64_t need = 0;
  const int status = static_cast<int>(r->httpStatus);
  // The first call has no buffer and just measures, so a "buffer too small" status is an expected
  // answer here.
  const XQStatus measured = xqlStatusToBuf(jnl, kHttpErrorMessage, nullptr, 0, &need, status, chars, message.c_str());
  if ((measured == 0 || measured == XQS_BUFFER_SMALL) && need >= 0) {
    // Four bytes for each character plus one terminator: a need of 50 gives 204 bytes, which is
    // the 51 characters announced to the second call.
    auto* buf = static_cast<XQChar*>(alloc(r->pool, static_cast<uint64_t>(4 * need + 4)));
    int64_t written = 0;
    if (buf && xqlStatusToBuf(jnl, kHttpErrorMessage, buf, need + 1, &written, status, chars,
                              message.c_str()) == 0) {
      char* text = nullptr;
      int64_t length = 0;
      if (utilTranscodeXQCharToCharNTS(r->pool, buf, written, &text, &length) == 0) {
        // The old text is released once the new one exists, so if rendering or conversion fails
        // the plain error text remains.
        release(r->pool, r->errorText);
        r->errorText = text;
        r->errorTextLength = length;
      }
    }
    release(r->pool, buf);
  }
}

void httpTraceMasked(OQASession* session, XQJnl* trace, const char* source, const char* line,
                     const char32_t* format, int32_t number, const char* text, int64_t length) {
  if (!trace || !format) return;
  // Masking works on a copy, so the caller's text stays unchanged.
  std::string masked(text ? text : "", text ? static_cast<size_t>(length) : 0);
  auto mask = [&masked](const char* secret, int64_t secretLength) {
    if (!secret || secretLength <= 0) return;
    const std::string_view s(secret, static_cast<size_t>(secretLength));
    // The search resumes behind the four stars just written. Masking "ab" in "xabab" gives
    // "x****ab" and then "x********", and a secret that itself consists of stars cannot loop
    // forever.
    for (size_t at = masked.find(s); at != std::string::npos; at = masked.find(s, at + 4))
      masked.replace(at, s.size(), "****");
  };
  if (session) {
    mask(session->password.text, session->password.length);
    XQHndlp h = Exported_XQHandle;
    static const char32_t kHelper[] = U"zovjzclihelper";
    // The function gets no request record, so it loads a helper for itself and destroys it before
    // returning. Without a helper, just the password as given is masked.
    auto* helper = h ? reinterpret_cast<ZovJzCliHelperExt*>(load(kHelper, nullptr)) : nullptr;
    if (helper && session->password.text && session->password.length > 0) {
      char* plain = nullptr;
      int64_t plainLength = 0;
      if (helper->decodeString(session->pool, session->password.text, &plain, &plainLength, nullptr) == 0) {
        mask(plain, plainLength);
        if (plain) {
          std::memset(plain, 0, static_cast<size_t>(plainLength));
          release(session->pool, plain);
        }
      }
    }
    xq::destroyObject(helper);
  }
  const int64_t formatLength = static_cast<int64_t>(std::char_traits<char32_t>::length(format));
  const auto* wideFormat = reinterpret_cast<const XQChar*>(format);
  // The formats take the number first when they have one.
  if (std::u32string_view(format).find(U"%d") != std::u32string_view::npos)
    utilLogTrace(trace, source, line, wideFormat, formatLength, number, static_cast<int>(masked.size()), masked.data());
  else
    utilLogTrace(trace, source, line, wideFormat, formatLength, static_cast<int>(masked.size()), masked.data());
  std::memset(masked.data(), 0, masked.size());
}

}  // extern "C"
