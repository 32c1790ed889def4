// Services that a process booting the kernel itself relies on: the logging
// facility's configuration, the block of slot 43, journals that print
// through an IO device, locales by name with their message services, and
// encoding records.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "internal.h"
#include "xq/nls.h"
#include "xq/utf8.h"
#include "xqk/logconfig.h"

using namespace xq;

namespace xqk {

namespace {

// Replaces or fills entries of the kernel's service table, its national-language table and its
// default locale with the functions below. installClientServices creates the one ClientState and
// must run first, since nearly everything here reaches it through C(). Journals are made by the
// saved plain creator and, if given a device, get their methods swapped; each such method then
// finds the device or locale by looking the journal up in the attached map. That map and the
// cached status texts are shared between threads and are used under the kernel's lock.
struct ClientState {
  void* facility[LOG_FACILITY_WORDS] = {};
  bool logConfigured = false;
  // Journals made with an attribute block: their device and locale.
  struct Attached {
    // The device and locale are plain pointers that are never released here, so they belong to
    // whoever created the journal.
    void* device;
    void* locale;
    // The journal's own destroy function from before the swap; devDestroy calls it at the end.
    DestroyFn destroy;
  };
  // Keyed by the journal's address. An entry exists from jnlCreateWithAttributes until devDestroy.
  std::map<void*, Attached> attached;
  JnlCreateFn plainCreate = nullptr;
  Object messages;  // the message service every locale of the kernel shares
  // Each status with its UTF-8 and its XQChar text. Callers of statusText hold pointers into these
  // strings, so entries must not be changed or erased while the kernel runs; a map leaves them in
  // place when others are added.
  std::map<XQStatus, std::pair<std::string, std::u32string>> texts;
};
// Null before installClientServices and after shutdownClientServices.
ClientState* g_client = nullptr;

// Does not check for null, so it may be called only between installation and shut-down.
ClientState& C() { return *g_client; }

// ---------------------------------------------------------------- logging facility
int logConfigured(void*) { return C().logConfigured ? 1 : 0; }

// The configuration text names a file the facility reads; one it cannot
// read fails the call.
XQStatus logConfigure(void*, const XQLogConfigBlock* block) {
  if (!block || !block->text) return XQS_INVALID;
  const std::string path = narrow(fromXQ(block->text, static_cast<int64_t>(block->length)));
  // Recorded before the file is opened, so the call log also shows attempts that fail.
  record("log.configure " + path);
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return XQS_UNAVAILABLE;
  // The file holds the facility's XML configuration.
  std::string text;
  char chunk[4096];
  // Declared outside the loop because its last value tells the two endings apart: 0 at the end of
  // the file, negative on a read error. It is tested after the close, so that the descriptor is
  // released on both paths.
  ssize_t got;
  while ((got = ::read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(got));
  ::close(fd);
  if (got < 0) return XQS_UNAVAILABLE;
  // A process whose search path holds no XML extension keeps the file as
  // named, unread, as before the facility read XML.
  const XQStatus rc = configureLogging(text);
  if (rc != 0 && rc != XQS_EXTENSION_NOT_LOADED) return rc;
  // Reached only on success or when the extension is not loaded. Any earlier return leaves the
  // flag as it was, so a failed call does not undo a previous configuration.
  C().logConfigured = true;
  return 0;
}

// ---------------------------------------------------------------- journals with a device
void* deviceOf(XQJnl* j) {
  // The kernel's lock is recursive, so a thread that already holds it may call this.
  std::lock_guard<std::recursive_mutex> g(K().mu);
  auto it = C().attached.find(j);
  return it == C().attached.end() ? nullptr : it->second.device;
}

// Common end of both journal writers: the line is always kept in the kernel's capture, and goes to
// the device as well if the journal has one.
void printLine(XQJnl* j, int sev, XQStatus status, const std::u32string& text) {
  {
    // The lock covers the capture alone and is released before the device is called, so a slow
    // device does not hold up the kernel from here.
    std::lock_guard<std::recursive_mutex> g(K().mu);
    K().journal.push_back({as<Object>(j)->name, sev, status, narrow(text)});
  }
  void* device = deviceOf(j);
  if (!device) return;
  auto write = slotFn<IoWriteLineFn>(device, IO_WRITE_LINE);
  // The length counts characters, not bytes: a line of 10 characters passes 10, although it takes
  // 40 bytes.
  write(device, reinterpret_cast<const XQChar*>(text.data()), static_cast<int64_t>(text.size()), sev);
}

XQStatus devMsgToJnl(XQJnl* j, XQSeverity sev, const XQChar* fmt, int64_t len, va_list ap) {
  // A plain message has no status, so 0 is captured in its place.
  printLine(j, sev, 0, render(fromXQ(fmt, len), ap));
  return 0;
}

XQStatus devStatusToJnl(XQJnl* j, XQSeverity sev, XQStatus status, va_list ap) {
  printLine(j, sev, status, renderStatus(status, ap));
  return 0;
}

XQStatus devStatusToBuf(XQJnl*, XQStatus status, XQChar* buf, int64_t cap, int64_t* outLen, va_list ap) {
  const XQStatus rc = toBuffer(renderStatus(status, ap), buf, cap, outLen);
  // Only the small-buffer status is translated, to the one that formatting calls report; other
  // results pass through unchanged.
  return rc == XQS_BUFFER_SMALL ? XQS_FORMAT_BUFFER_SMALL : rc;
}

XQStatus devFlush(XQJnl* j) {
  void* device = deviceOf(j);
  // A journal without an entry has nothing to flush, which counts as success.
  return device ? slotFn<IoFlushFn>(device, IO_FLUSH)(device) : 0;
}

XQStatus devLocale(XQJnl* j, XQLocale** out) {
  std::lock_guard<std::recursive_mutex> g(K().mu);
  auto it = C().attached.find(j);
  void* locale = it == C().attached.end() ? nullptr : it->second.locale;
  // The default is looked up at each call, not stored with the journal. A null out pointer is
  // accepted and still returns 0.
  if (out) *out = static_cast<XQLocale*>(locale ? locale : K().localeBlock[LOCALE_BLOCK_DEFAULT]);
  return 0;
}

XQStatus devDestroy(void* j) {
  DestroyFn destroy;
  {
    // The entry goes before the journal does. In the reverse order a new journal could be made at
    // the freed address, and its fresh entry would be the one erased.
    std::lock_guard<std::recursive_mutex> g(K().mu);
    auto it = C().attached.find(j);
    // A pointer without an entry is refused and nothing is destroyed.
    if (it == C().attached.end()) return XQS_INVALID;
    // Copied out first, because erasing the entry ends its life.
    destroy = it->second.destroy;
    C().attached.erase(it);
  }
  // Called without the lock, after the entry is gone.
  return destroy(j);
}

// Makes the journal with the creator that was in the slot before, then overrides its methods if
// the attribute block names a device. The block is read as an array of pointers indexed by the
// JNL_ATTR_ constants.
XQJnl* jnlCreateWithAttributes(XQHndlp h, const void* parms, void* parent, const char* name) {
  XQJnl* j = C().plainCreate(h, parms, parent, name);
  void* const* attr = static_cast<void* const*>(parms);
  // Creation failed, or there is no block or no device: the result is handed back with its plain
  // methods.
  if (!j || !attr || !attr[JNL_ATTR_IO]) return j;
  Object* o = as<Object>(j);
  // The shared number-services object (XQNLS slot 154) stands for the
  // default locale.
  void* locale = attr[JNL_ATTR_LOCALE];
  if (void** nls = static_cast<void**>(K().nls)) {
    auto numbers = reinterpret_cast<NlsNumberServicesFn>(nls[NLS_NUMBER_SERVICES]);
    // A null locale in the entry makes devLocale answer with the kernel's default.
    if (numbers && locale == numbers(reinterpret_cast<XQNLS*>(nls))) locale = nullptr;
  }
  {
    std::lock_guard<std::recursive_mutex> g(K().mu);
    // Must come before the destroy slot is overwritten below. Otherwise devDestroy would be saved
    // as the original, call itself, find no entry and return XQS_INVALID, and the journal would
    // never be freed.
    C().attached[j] = {attr[JNL_ATTR_IO], locale, reinterpret_cast<DestroyFn>(o->word[OBJ_DESTROY])};
  }
  o->set(OBJ_DESTROY, devDestroy);
  o->set(JNL_FLUSH, devFlush);
  o->set(JNL_MSG_TO_JNL, devMsgToJnl);
  o->set(JNL_STATUS_TO_JNL, devStatusToJnl);
  o->set(JNL_STATUS_TO_BUF, devStatusToBuf);
  o->set(JNL_LOCALE, devLocale);
  return j;
}

// ---------------------------------------------------------------- locales and messages
// The text of a status from the catalogue, kept for the kernel's life.
XQStatus statusText(void*, XQStatus status, const void** text, int64_t* len, int32_t utf8) {
  if (!text || !len) return XQS_INVALID;
  // The two encodings have separate names here, so a test can make one fail and leave the other
  // working.
  if (factoryFails(utf8 ? "msgStatusTextUtf8" : "msgStatusText")) return XQS_MSG_NOT_FOUND;
  std::lock_guard<std::recursive_mutex> g(K().mu);
  auto cached = C().texts.find(status);
  // The first request for a status converts and stores its text; later ones reuse it, even if the
  // catalogue's text has changed since. A status without a text is not cached, so one added later
  // is still found.
  if (cached == C().texts.end()) {
    auto it = K().catalogue.find(status);
    if (it == K().catalogue.end()) return XQS_MSG_NOT_FOUND;
    cached = C().texts.emplace(status, std::make_pair(narrow(it->second), it->second)).first;
  }
  // The length is in bytes for UTF-8 and in characters otherwise. The text comes with its inserts
  // unfilled, for example "Could not connect to %Us on port %d." for 0x89FFF80A.
  if (utf8) {
    *text = cached->second.first.data();
    *len = static_cast<int64_t>(cached->second.first.size());
  } else {
    *text = cached->second.second.data();
    *len = static_cast<int64_t>(cached->second.second.size());
  }
  return 0;
}

// A locale handed out by name: a copy of the kernel's locale record (same
// id, name and services) that its holder releases.
struct LocaleCopy {
  // The whole array is copied from the kernel's record, so that record must be at least 128
  // pointers long.
  void* word[128];
};

// Frees only the copied record. The name, the message service and the number services it points to
// are shared, not owned.
XQStatus localeCopyDestroy(void* p) {
  LocaleCopy* l = static_cast<LocaleCopy*>(p);
  record(std::string("locale.destroy ") + static_cast<const char*>(l->word[4]));
  delete l;
  return 0;
}

XQLocale* localeByName(XQNLS*, const XQChar* name, int64_t len, XQHndlp) {
  const std::string n = narrow(fromXQ(name, len));
  // Recorded before the checks, so an empty name or a forced failure appears in the call log too.
  record("locale.get " + n);
  if (n.empty() || factoryFails("xqnlsLocaleByName")) return nullptr;
  void* const* kernelLocale = reinterpret_cast<void* const*>(locale(n));
  LocaleCopy* l = new LocaleCopy;
  // The copy comes first and the changes after it; the other way round it would overwrite them.
  std::memcpy(l->word, kernelLocale, sizeof l->word);
  // Without this the copy would keep the destroy function of the kernel's own locale and never be
  // deleted.
  l->word[OBJ_DESTROY] = reinterpret_cast<void*>(localeCopyDestroy);
  l->word[LOCALE_MESSAGES] = &C().messages;
  // The locale carries the number and date services, so that the runtime's
  // formatters take it in their place; they end below the locale's id.
  static_assert(U8_PARSE_TIME * sizeof(void*) < LOCALE_ID_OFFSET);
  auto numbers = reinterpret_cast<NlsNumberServicesFn>(static_cast<void**>(K().nls)[NLS_NUMBER_SERVICES]);
  // If there is no number-services function, or it returns null, the copied slots stay as they
  // are.
  if (const XQNumberServices* services = numbers ? numbers(nullptr) : nullptr)
    for (int slot = NUM_FORMAT_DOUBLE; slot <= U8_PARSE_TIME; ++slot) l->word[slot] = services->slot[slot];
  return reinterpret_cast<XQLocale*>(l);
}

// The records are static, so callers get the same pointer each time and must not free it. Any
// other encoding gives null.
const XQEncodingRecord* encodingRecord(XQNLS*, int32_t encoding) {
  static const XQEncodingRecord utf8{reinterpret_cast<const XQChar*>(U"UTF-8"), 1};
  static const XQEncodingRecord xqchar{reinterpret_cast<const XQChar*>(U"XQCHAR"), 4};
  switch (encoding) {
    case XQ_ENC_UTF8: return &utf8;
    case XQ_ENC_XQCHAR: return &xqchar;
    default: return nullptr;
  }
}

// Texts of the analytics-server client's statuses (0x89FFF801 upward).
struct ClientMessage {
  XQStatus status;
  const char* format;
};
// Read once, by installClientServices, which adds each row to the catalogue. The inserts in a
// format fix the arguments its status must be rendered with.
const ClientMessage kClientMessages[] = {
    {0x89FFF801, "Could not create the pool for %Us."},
    {0x89FFF802, "Could not borrow a temporary pool."},
    {0x89FFF803, "Out of memory allocating %Us."},
    {0x89FFF804, "A kernel allocation or object creation failed."},
    {0x89FFF805, "Could not load the extension %Us."},
    {0x89FFF806, "Could not create an object of the extension %Us."},
    {0x89FFF808, "Could not arm the response event."},
    {0x89FFF80A, "Could not connect to %Us on port %d."},
    {0x89FFF80B, "No object was given."},
    {0x89FFF80C, "The message is not a response."},
    {0x89FFF80D, "The message is not a request."},
    {0x89FFF80E, "The message carries no content."},
    {0x89FFF80F, "The response could not be unpacked."},
    {0x89FFF810, "The request could not be unpacked."},
    {0x89FFF812, "Sending or receiving failed on a connected connection."},
    {0x89FFF813, "Sending a data message failed."},
    {0x89FFF814, "Index %d is outside %d to %d."},
    {0x89FFF815, "The object has lost the kernel object it wraps."},
    {0x89FFF816, "No action name."},
    {0x89FFF817, "No parameter list."},
    {0x89FFF818, "The parameter list is not usable."},
    {0x89FFF819, "Sending the request failed."},
    {0x89FFF81A, "The server connection did not close."},
    {0x89FFF81B, "The value holds no usable table."},
    {0x89FFF81C, "Column index %d is outside %d to %d."},
    {0x89FFF81D, "Row index %d is outside %d to %d."},
    {0x89FFF81E, "The row could not be read."},
    {0x89FFF81F, "There is no text to format."},
    {0x89FFF820, "The format name %.*hs is unknown."},
    {0x89FFF821, "The text could not be converted to UTF-8."},
    {0x89FFF822, "The capacity must be above 0."},
    {0x89FFF823, "No connection was given."},
    {0x89FFF824, "The watcher is full."},
    {0x89FFF825, "The field does not end inside the record."},
    {0x89FFF826, "The row is not below the number of records."},
    {0x89FFF827, "Packing the data failed."},
    {0x89FFF828, "Unknown option %Us."},
    {0x89FFF829, "The option %Us has another type."},
    {0x89FFF82A, "The stop request failed."},
    {0x89FFF82B, "The server rejected the locale %Us."},
    {0x89FFF82C, "Element index %d is outside %d to %d."},
    {0x89FFF82D, "Unknown attribute type."},
    {0x89FFF82E, "No such attribute."},
    {0x89FFF82F, "The attribute has another type."},
    {0x89FFF830, "Attribute item index out of range."},
    {0x89FFF831, "Unknown column attribute type."},
    {0x89FFF832, "No such column attribute."},
    {0x89FFF833, "The column attribute has another type."},
    {0x89FFF834, "Column attribute item index out of range."},
    {0x89FFF835, "The server reported a failure."},
    {0x89FFF836, "The exchange with the server failed."},
    {0x89FFF837, "The file %Us could not be opened."},
    {0x89FFF838, "The connection is not connected."},
    {0x89FFF839, "The cell's column has another type."},
    {0x89FFF83B, "Check the certificate authority the client trusts."},
    {0x89FFF83C, "Check the certificate the server presents."},
    {0x89FFF83D, "Check the server's address and the encryption settings."},
    {0x89FFF83F, "Morphing of the calling thread failed."},
    {0x883FF3A1, "Could not open or measure the file %hs: %hs (%d)."},
    {0x883FF3A2, "Reading the file %hs of %lld bytes fell short: %hs (%d)."},
    {0x88BFC001, "No further information."},
};

}  // namespace

// Changes the given table in place. The kernel's log facility and default locale must already
// exist, as both are used without a check; the national-language table may be missing.
void installClientServices(XQKernelServices& t) {
  g_client = new ClientState;
  ClientState& c = C();
  // Copies the kernel's facility whole and then replaces two words, so the others keep their
  // functions. LOG_FACILITY_WORDS must not be smaller than the source's word count.
  std::memcpy(c.facility, K().logFacility->word, sizeof K().logFacility->word);
  c.facility[LOG_FACILITY_CONFIGURE] = reinterpret_cast<void*>(logConfigure);
  c.facility[LOG_FACILITY_CONFIGURED] = reinterpret_cast<void*>(logConfigured);
  t.slot[K_LOG_FACILITY] = c.facility;
  t.slot[K_SHUTDOWN] = nullptr;

  // Saved before the slot is replaced; in the reverse order jnlCreateWithAttributes would call
  // itself without end.
  c.plainCreate = reinterpret_cast<JnlCreateFn>(t.slot[K_JNL_CREATE]);
  t.slot[K_JNL_CREATE] = reinterpret_cast<void*>(jnlCreateWithAttributes);

  c.messages.name = "messages";
  c.messages.set(MSG_STATUS_TEXT, statusText);
  void** defaultLocale = static_cast<void**>(K().localeBlock[LOCALE_BLOCK_DEFAULT]);
  // Named locales get the same service from localeByName, so all of them draw on one text cache.
  defaultLocale[LOCALE_MESSAGES] = &c.messages;
  if (void** nls = static_cast<void**>(K().nls)) {
    nls[NLS_LOCALE_BY_NAME] = reinterpret_cast<void*>(localeByName);
    nls[NLS_ENCODING_RECORD] = reinterpret_cast<void*>(encodingRecord);
  }
  for (const ClientMessage& m : kClientMessages) addMessage(m.status, m.format);
}

// Drops the attached journals' entries and the cached texts, so pointers obtained from statusText
// end here. Nothing that uses C() may run until the next installation.
void shutdownClientServices() {
  delete g_client;
  g_client = nullptr;
}

// Sets the flag without reading a configuration; it needs the client state to be installed.
void setLogConfigured(bool configured) { C().logConfigured = configured; }


}  // namespace xqk
