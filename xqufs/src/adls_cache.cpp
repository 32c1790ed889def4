// The ADLS credential cache: its text, where it is kept, its lock, and the
// service replies it is read from.
#include "adls_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cpr/cpr.h"
#include "driver.h"
#include "xq/base64.h"
#include "xq/log.h"
#include "xq/status.h"
#include "xq/utf8field.h"
#include "xqejson.h"
#include "xqfauth.h"
#include "xqioe_files.h"
#include "xqmtrb.h"
#include "zelz.h"

using namespace xq;

namespace {

// loadJson reads the cache from this path, while saveJson puts and deletes it at kStorePath.
constexpr char32_t kSecretsPath[] = U"/credentials/domains/azureDeviceCode/secrets";
constexpr char32_t kStorePath[] = U"/credentials/domains/azureDeviceCode/users/@currentUser";
constexpr char32_t kIdentityPath[] = U"/identities/users/@currentUser";
constexpr char kJsonType[] = "application/json";
constexpr char kIdentityType[] = "application/vnd.zov.identity.basic+json";
constexpr int kLockAttempts = 10;
constexpr int32_t kLockPauseMs = 100;
constexpr int64_t kReadPiece = 4096;
// In bytes, not characters: getFileName divides it by the size of XQChar for its buffer and for
// the limit of its scan.
constexpr size_t kOptionRoom = 1024;

// The array length N includes the closing zero, which the services do not want counted. It works
// on literals and arrays, not on pointers.
template <size_t N>
int64_t lengthOf(const char32_t (&)[N]) {
  return static_cast<int64_t>(N - 1);
}
const XQChar* wideText(const char32_t* s) { return reinterpret_cast<const XQChar*>(s); }

XQ_EXT_S* loadByName(const char32_t* name, int64_t length, XQJnl* jnl) {
  XQHndlp h = Exported_XQHandle;
  return service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(h, wideText(name), length, jnl);
}

XQJnl* journalOr(XQJnl* jnl) { return jnl ? jnl : serviceData<XQJnl>(Exported_XQHandle, K_DEFAULT_JNL); }

// One journal line of UTF-8 text at the severity.
void journal(XQJnl* jnl, XQSeverity sev, const std::string& text) {
  jnl = journalOr(jnl);
  if (!jnl) return;
  std::u32string wide;
  // Decodes UTF-8 by the lead byte: C3 A4 becomes (3 << 6) | 0x24 = 0xE4. A sequence cut off by
  // the end of the text does not meet its length test, and its bytes are taken over one by one, so
  // the loop does not read past the end.
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    char32_t cp = c;
    size_t n = 1;
    if (c >= 0xF0 && i + 3 < text.size()) {
      cp = ((c & 7u) << 18) | ((text[i + 1] & 0x3Fu) << 12) | ((text[i + 2] & 0x3Fu) << 6) | (text[i + 3] & 0x3Fu);
      n = 4;
    } else if (c >= 0xE0 && i + 2 < text.size()) {
      cp = ((c & 0xFu) << 12) | ((text[i + 1] & 0x3Fu) << 6) | (text[i + 2] & 0x3Fu);
      n = 3;
    } else if (c >= 0xC0 && i + 1 < text.size()) {
      cp = ((c & 0x1Fu) << 6) | (text[i + 1] & 0x3Fu);
      n = 2;
    }
    wide += cp;
    i += n;
  }
  // The text is passed as an argument and not as the format, so a percent sign in a path is
  // printed and not interpreted.
  xqlMessageToJnl(jnl, sev, wideText(U"%Us"), 3, reinterpret_cast<const XQChar*>(wide.c_str()));
}

// XQChar text as UTF-8, for messages and system calls.
std::string narrow(XQPool* pool, const XQChar* text, int64_t length) {
  char* out = nullptr;
  int64_t outLen = 0;
  if (cpr_toU8string(pool, &out, &outLen, text, length) != 0 || !out) return std::string();
  std::string s(out, static_cast<size_t>(outLen));
  ufs::poolFree(pool, out);
  return s;
}

// The process's home directory for the cache: HOME, or "/tmp" when it is
// unset, empty or the root.
std::string homeDirectory() {
  const char* home = std::getenv("HOME");
  if (!home || !*home || std::strcmp(home, "/") == 0) return "/tmp";
  return home;
}

// The cache and lock files are used only when they are regular files of
// this user: a symbolic link or a planted file is refused with a journal
// line that names it. A missing file is fine.
XQStatus checkOwnFile(const std::string& path, XQJnl* jnl) {
  struct stat sb;
  // lstat looks at the link itself. With stat, a link to one of the user's own regular files would
  // pass the test below.
  if (::lstat(path.c_str(), &sb) != 0) return 0;  // missing: made or read as empty later
  if (S_ISREG(sb.st_mode) && sb.st_uid == ::geteuid()) return 0;
  journal(jnl, XQ_SEV_ERROR,
          "The Azure credential cache file " + path + " is refused: it is " +
              (S_ISLNK(sb.st_mode) ? std::string("a symbolic link") : std::string("not a file of this user")) + ".");
  return kAdlsCacheRefused;
}

}  // namespace

// A kernel thread waits through its own wait function, other threads sleep with usleep, which
// takes microseconds: 100 ms become 100,000.
void ufs::kernelPause(int32_t ms) {
  XQHndlp h = Exported_XQHandle;
  XQThread* t = service<ThreadCurrentFn>(h, K_THREAD_CURRENT)(h);
  if (t) {
    slotFn<ThreadWaitFn>(t, THREAD_WAIT)(t, 0, nullptr, nullptr, 0, ms);
  } else {
    ::usleep(static_cast<useconds_t>(ms) * 1000);
  }
}

namespace {

// A value as the inside of a JSON string: escaped, its other bytes copied
// as they are.
void appendEscaped(std::string* out, const char* value) {
  const int64_t n = value ? static_cast<int64_t>(std::strlen(value)) : 0;
  const size_t at = out->size();
  // The string is first enlarged by the room the escaper may need, then cut back to the length it
  // reports. A null value is treated as empty text.
  out->resize(at + static_cast<size_t>(cpr_json_escape_room(n)));
  out->resize(at + static_cast<size_t>(cpr_json_escape_u8_into(out->data() + at, value ? value : "", n, 0)));
}

// All five members are written whatever is missing, a null value as an empty string, so a device
// code alone still gives a complete object. The access token is stored under "oauth", and
// parseDeviceCode looks the members up by these same names.
std::string cacheText(const ADLSAzureToken* token, const char* deviceCode, const char* message) {
  const char* values[] = {token ? token->refreshToken : nullptr, deviceCode, message,
                          token ? token->accessToken : nullptr, token ? token->resource : nullptr};
  const char* names[] = {"refresh_token", "device_code", "message", "oauth", "resource"};
  std::string text = "{";
  for (size_t i = 0; i < 5; ++i) {
    if (i) text += ",";
    text += "\"";
    text += names[i];
    text += "\":\"";
    appendEscaped(&text, values[i]);
    text += "\"";
  }
  return text + "}";
}

// A JSON reader of the JSON extension, released with it.
struct Reader {
  XQ_EXT_S* ext = nullptr;
  XQEJsonParser* parser = nullptr;
  // The parser was made by the extension and therefore goes before it.
  ~Reader() {
    destroyObject(parser);
    destroyObject(ext);
  }
  XQStatus open(int64_t encoding) {
    ext = loadByName(U"xqejson", 7, nullptr);
    if (!ext) return kAdlsExtensionMissing;
    auto* json = reinterpret_cast<XQEJsonExt*>(ext);
    const XQEJsonParseAttrs attrs{encoding, 0x100, {}};
    return json->createParseObject(json, &attrs, &parser, nullptr);
  }
};

// The service's request, with its record released on every path.
struct ServiceCall {
  // The reply lives in the request record, so it has to be read while this object exists. The
  // extension must outlive it too, which is why the callers end its block before they destroy the
  // extension.
  XQMtrbExt* ext;
  XQMtrbRequest req{};
  ServiceCall(XQMtrbExt* e, XQPool* pool, XQJnl* jnl) : ext(e) {
    req.pool = pool;
    req.jnl = jnl;
  }
  ~ServiceCall() { ext->releaseRequest(ext, &req); }
  // A null content type is sent with length 0, as the GET calls do. The accept type has no such
  // case and must be given.
  XQStatus send(int32_t method, const char32_t* path, int64_t pathLen, const char* contentType, const char* accept) {
    return ext->request(ext, &req, method, wideText(path), pathLen, contentType,
                        contentType ? static_cast<int64_t>(std::strlen(contentType)) : 0, accept,
                        static_cast<int64_t>(std::strlen(accept)), 0);
  }
};

// The service's status when it does not answer is journaled as the cache's.
void noteServiceFailure(XQStatus st, XQJnl* jnl) {
  // Other failures pass without a line here, and the callers go on to the cache file in either
  // case.
  if (st == XQMTRB_UNAVAILABLE) {
    XQJnl* j = journalOr(jnl);
    if (j) xqlStatusToJnl(j, XQ_SEV_NOTE, kAdlsServiceDown);
  }
}

XQIoeNamedFiles const* namedFiles(XQ_EXT_S* ioe) { return reinterpret_cast<XQIoeExt*>(ioe)->namedFiles; }

XQIoeNamedOpenParms openParms(int32_t mode, int64_t recordLength, int32_t flags = 0) {
  XQIoeNamedOpenParms p{};
  p.mode = mode;
  p.flags = flags;
  p.recordLength = recordLength;
  p.four = 4;
  p.encoding1 = 28;
  p.encoding2 = 28;
  return p;
}

// The lock file's name: the data file's and ".lck".
std::u32string lockName(const XQChar* name, int64_t length) {
  // Built from the given length, so the name need not end in a zero. For "/tmp/.zovadls_501.json"
  // the lock is "/tmp/.zovadls_501.json.lck".
  std::u32string s(reinterpret_cast<const char32_t*>(name), static_cast<size_t>(length));
  return s + U".lck";
}

// What a file operation of the cache holds, given back on every path.
struct FileSide {
  XQPool* pool;
  XQJnl* jnl;
  // Points to the caller's lock variable. A lock found set is used as it is and given back at the
  // end like one taken here, so the caller's lock does not last beyond the file operation.
  XQIoeFile** lock;
  XQ_EXT_S* ioe = nullptr;
  XQ_EXT_S* fauth = nullptr;
  XQChar* name = nullptr;
  int64_t nameLen = 0;
  std::string path;  // UTF-8
  FileSide(XQPool* p, XQJnl* j, XQIoeFile** l) : pool(p), jnl(j), lock(l) {}
  // Unlocking comes first because removing the lock file needs both the file extension and the
  // name, which are given up after it.
  ~FileSide() {
    if (lock && *lock) unlockCredFile(ioe, pool, name, nameLen, lock, jnl);
    ufs::poolFree(pool, name);
    destroyObject(fauth);
    destroyObject(ioe);
  }
  // Has to succeed before lockIt is called, as it supplies the extension and the name that the
  // lock is made from. The UTF-8 path is kept for checkOwnFile, which makes system calls.
  XQStatus begin(const char* location) {
    ioe = loadByName(U"xqioe", 5, jnl);
    if (!ioe) return kAdlsExtensionMissing;
    if (XQStatus st = getFileName(pool, location, &name)) return st;
    while (name[nameLen]) ++nameLen;
    path = narrow(pool, name, nameLen);
    return 0;
  }
  XQStatus lockIt() {
    XQStatus st = lockCredFile(ioe, pool, name, nameLen, lock, jnl);
    if (st != 0) journal(jnl, XQ_SEV_ERROR, "Unable to grab lock for Azure credential cache.");
    return st;
  }
};

// Writes the text to the cache file under the lock and leaves it to its owner.
XQStatus storeFile(const char* location, const std::string& text, XQPool* pool, XQIoeFile** lock, XQJnl* jnl) {
  FileSide f(pool, jnl, lock);
  // The function that restricts access is looked up before a file is touched. If it cannot be had,
  // the store ends here and no token is written.
  f.fauth = loadByName(U"xqfauth", 7, jnl);
  if (!f.fauth) return kAdlsExtensionMissing;
  auto* fauth = reinterpret_cast<XQFauthExt*>(f.fauth);
  void* op = nullptr;
  void* opParms = nullptr;
  constexpr char32_t kSetSecurity[] = U"xqfauthSetFileSecurity";
  if (XQStatus st = fauth->lookup(fauth, wideText(kSetSecurity), lengthOf(kSetSecurity), &op, &opParms)) return st;
  auto setSecurity = reinterpret_cast<XQFauthSetFileSecurityFn>(op);
  if (XQStatus st = f.begin(location)) return st;
  const XQIoeNamedFiles* files = namedFiles(f.ioe);

  if (files->exists(f.ioe, f.name, f.nameLen, 0) == XQIOE_FILE_NOT_FOUND) {
    // The first store makes the file: it refuses whatever was planted under
    // the name meanwhile (the file service may follow links), makes the file
    // only where none is, and checks what it made.
    if (XQStatus st = f.lockIt()) return st;
    if (XQStatus st = checkOwnFile(f.path, jnl)) return st;
    // Create-new makes the open fail when the name is already taken, so this branch cannot write
    // into a file that somebody else put there.
    const XQIoeNamedOpenParms create =
        openParms(XQIOE_NAMED_WRITE, static_cast<int64_t>(text.size()), XQIOE_CREATE_NEW);
    XQStatus st = 0;
    XQIoeFile* file = files->open(f.ioe, f.name, f.nameLen, &create, nullptr, nullptr, nullptr, &st, nullptr);
    if (file) {
      // The new file is closed again while still empty. It is checked and restricted to its owner,
      // and the text follows in the common part below.
      destroyObject(file);
      if ((st = checkOwnFile(f.path, jnl))) return st;
      if ((st = setSecurity(fauth, f.name, f.nameLen, XQFAUTH_OWNER_ONLY, opParms, jnl))) return st;
    } else if (st != XQIOE_FILE_EXISTS) {  // a name taken meanwhile is checked below like any other
      return st ? st : XQS_INVALID;
    }
    // The lock is given back because the common part takes it for new and existing files alike.
    // Another process may come in between, so the file is checked again after the lock is retaken.
    if ((st = unlockCredFile(f.ioe, pool, f.name, f.nameLen, lock, jnl))) return st;
  }
  if (XQStatus st = f.lockIt()) return st;
  if (XQStatus st = checkOwnFile(f.path, jnl)) return st;
  const XQIoeNamedOpenParms write = openParms(XQIOE_NAMED_WRITE, static_cast<int64_t>(text.size()));
  XQStatus st = 0;
  XQIoeFile* file = files->open(f.ioe, f.name, f.nameLen, &write, nullptr, nullptr, nullptr, &st, nullptr);
  if (!file) return st ? st : XQS_INVALID;
  // What was opened is checked again before a token goes into it: the name
  // may have changed hands between the check and the opening.
  st = checkOwnFile(f.path, jnl);
  // The file is left to its owner at every store, whatever access it had.
  if (st == 0) st = setSecurity(fauth, f.name, f.nameLen, XQFAUTH_OWNER_ONLY, opParms, jnl);
  if (st == 0) st = file->write(file, text.data(), static_cast<int64_t>(text.size()), nullptr, nullptr, nullptr);
  // Closed here, before the destructor of f removes the lock, so the next holder does not meet a
  // file that is still being written.
  destroyObject(file);
  return st;
}

XQStatus clearFile(const char* location, XQPool* pool, XQIoeFile** lock, XQJnl* jnl) {
  FileSide f(pool, jnl, lock);
  if (XQStatus st = f.begin(location)) return st;
  if (XQStatus st = f.lockIt()) return st;
  const XQIoeNamedFiles* files = namedFiles(f.ioe);
  // With no file to remove, clearing counts as done.
  if (files->exists(f.ioe, f.name, f.nameLen, 0) != 0) return 0;
  return files->remove(f.ioe, f.name, f.nameLen, 0, nullptr);
}

// Reads the cache file under the lock into the text; a missing file or
// folder is an empty cache (*empty set).
XQStatus readFile(const char* location, XQPool* pool, XQIoeFile** lock, XQJnl* jnl, cpr_mem_buffer* text,
                  bool* empty) {
  FileSide f(pool, jnl, lock);
  if (XQStatus st = f.begin(location)) return st;
  XQStatus st = f.lockIt();
  // The lock file lies beside the cache file, so a folder that is missing already shows when the
  // lock is made. That counts as an empty cache and not as an error.
  if (st == XQIOE_FILE_NO_ACCESS) {
    *empty = true;
    return 0;
  }
  if (st != 0) return st;
  if ((st = checkOwnFile(f.path, jnl))) return st;
  const XQIoeNamedFiles* files = namedFiles(f.ioe);
  const XQIoeNamedOpenParms read = openParms(XQIOE_NAMED_READ, kReadPiece);
  XQIoeFile* file = files->open(f.ioe, f.name, f.nameLen, &read, nullptr, nullptr, nullptr, &st, nullptr);
  if (!file) {
    if (st == XQIOE_FILE_NOT_FOUND) {
      *empty = true;
      return 0;
    }
    return st ? st : XQS_INVALID;
  }
  if ((st = checkOwnFile(f.path, jnl))) {  // as opened, before anything of it is read
    destroyObject(file);
    return st;
  }
  char piece[kReadPiece];
  for (;;) {
    // Pointer and count are passed by address and may come back changed, so both are set anew for
    // each read, and the append uses the returned values.
    char* into = piece;
    int64_t count = kReadPiece;
    st = file->read(file, &into, &count, nullptr, nullptr, nullptr);
    // A warning does not end the reading, and the end status may arrive together with the last
    // bytes. The data is therefore appended before the end is tested.
    if (st != 0 && st != XQIOE_WARNING && st != XQIOE_FILE_END) break;
    if (count > 0) {
      const XQStatus ast = cpr_mem_buffer_append(text, into, static_cast<uint64_t>(count));
      if (ast != 0) {
        st = ast;
        break;
      }
    }
    if (st == XQIOE_FILE_END) {
      st = 0;
      break;
    }
  }
  destroyObject(file);
  return st;
}

}  // namespace

// Picks the folder in three steps: the given location, then the option ZELUSER.path, then the home
// directory. A step that gives an empty text leads to the next one. The name comes from the pool
// and is the caller's to free.
extern "C" XQStatus getFileName(XQPool* pool, const char* location, XQChar** out) {
  if (!pool || !out) return XQS_INVALID;
  *out = nullptr;
  int64_t len = location ? static_cast<int64_t>(std::strlen(location)) : 0;
  // A location that starts with these seven characters is treated as if none had been given, so
  // the option decides.
  if (len >= 7 && std::memcmp(location, "ZELUSER", 7) == 0) len = 0;
  std::string dir;
  if (len > 0) {
    len = xqzsu8StripBlanks(location, len, XQ_STRIP_BLANKS);
    // Only the tilde is replaced: with HOME set to /home/u, "~/azure" becomes "/home/u/azure".
    if (len > 0 && location[0] == '~')
      dir = homeDirectory() + std::string(location + 1, static_cast<size_t>(len - 1));
    else
      dir.assign(location, static_cast<size_t>(len));
  }
  if (dir.empty()) {
    XQHndlp h = Exported_XQHandle;
    XQChar option[kOptionRoom / sizeof(XQChar)] = {};
    // The service is told the room in bytes. The scan below also stops at the end of the buffer,
    // so an option that fills it without a closing zero is not read beyond it.
    size_t room = sizeof option;
    constexpr char32_t kOption[] = U"ZELUSER.path";
    if (service<NameValueGetFn>(h, K_NAME_VALUE_GET)(h, wideText(kOption), lengthOf(kOption), NV_TEXT, option,
                                                     &room) == 0) {
      int64_t chars = 0;
      while (chars < static_cast<int64_t>(kOptionRoom / sizeof(XQChar)) && option[chars]) ++chars;
      if (chars > 0) {
        char* text = nullptr;
        int64_t textLen = 0;
        if (XQStatus st = zelzCvtFromXQChar(pool, option, chars, &text, &textLen)) return st;
        dir.assign(text, static_cast<size_t>(textLen));
        ufs::poolFree(pool, text);
      }
    }
    if (dir.empty()) dir = homeDirectory();
  }
  char* file = nullptr;
  int64_t fileLen = 0;
  // The user id in the name keeps users apart when they share a folder such as /tmp: id 501 gives
  // "/.zovadls_501.json".
  if (XQStatus st = cpr_sprintf(pool, "/.zovadls_%d.json", &file, &fileLen, static_cast<int>(::getuid()))) return st;
  std::string fileName(file, static_cast<size_t>(fileLen));
  ufs::poolFree(pool, file);
  return cpr_wsprintf(pool, wideText(U"%hs%hs"), out, nullptr, dir.c_str(), fileName.c_str());
}

// The lock is a file that exists or does not. Opening with create-new succeeds for one process at
// a time, and the open file is handed out through *lock as proof of ownership. unlockCredFile has
// to be called to remove it.
extern "C" XQStatus lockCredFile(XQ_EXT_S* ioe, XQPool*, const XQChar* name, int64_t length, XQIoeFile** lock,
                                 XQJnl* jnl) {
  if (!lock) return XQS_UNAVAILABLE;
  // A caller that already holds the lock goes on at once. Trying to create the file again would
  // make it wait for itself.
  if (*lock) return 0;
  if (!ioe || !name || length <= 0) return XQS_INVALID;
  const XQIoeNamedFiles* files = namedFiles(ioe);
  const std::u32string lck = lockName(name, length);
  const XQIoeNamedOpenParms create = openParms(XQIOE_NAMED_WRITE, 0, XQIOE_CREATE_NEW);
  for (int attempt = 1;; ++attempt) {
    XQStatus st = 0;
    XQIoeFile* file = files->open(ioe, reinterpret_cast<const XQChar*>(lck.data()),
                                  static_cast<int64_t>(lck.size()), &create, nullptr, nullptr, nullptr, &st, nullptr);
    if (file) {
      *lock = file;
      return 0;
    }
    // Waiting helps only while another holder has the file. On the tenth attempt, or with a
    // different status, the loop ends with a journal line.
    if (st == XQIOE_FILE_EXISTS && attempt < kLockAttempts) {
      ufs::kernelPause(kLockPauseMs);
      continue;
    }
    if (st == XQIOE_FILE_EXISTS) {
      std::string lockText;
      // The message is built as plain bytes, so characters outside ASCII are shown as question
      // marks.
      for (char32_t c : lck) lockText += c < 0x80 ? static_cast<char>(c) : '?';
      journal(jnl, XQ_SEV_ERROR,
              "Unable to grab the Azure credential cache lock at " + lockText + " after 10 tries.");
    } else {
      XQJnl* j = journalOr(jnl);
      // The journal names the cache file with the no-access status, while the caller receives the
      // status that the open really gave.
      if (j) xqlStatusToJnl(j, XQ_SEV_ERROR, XQIOE_FILE_NO_ACCESS, name, length);
    }
    return st ? st : XQS_INVALID;
  }
}

extern "C" XQStatus unlockCredFile(XQ_EXT_S* ioe, XQPool*, const XQChar* name, int64_t length, XQIoeFile** lock,
                                   XQJnl* jnl) {
  if (!lock || !*lock) return 0;
  // The file is closed before it is removed, and the pointer is cleared even if the removal fails,
  // so a later unlock, such as the one in the destructor of FileSide, does nothing.
  destroyObject(*lock);
  *lock = nullptr;
  const std::u32string lck = lockName(name, length);
  const XQStatus st = namedFiles(ioe)->remove(ioe, reinterpret_cast<const XQChar*>(lck.data()),
                                               static_cast<int64_t>(lck.size()), 0, nullptr);
  if (st != 0) journal(jnl, XQ_SEV_ERROR, "Unable to remove Azure credential cache lock.");
  return st;
}

extern "C" XQStatus getUsername(XQ_EXT_S* mtrb, XQPool* pool, char** userId) {
  if (!mtrb || !pool || !userId) return XQS_INVALID;
  Reader r;
  // The reader is opened before the request, so without the JSON extension no request is sent.
  if (XQStatus st = r.open(XQ_ENC_LATIN1)) return st;
  ServiceCall call(reinterpret_cast<XQMtrbExt*>(mtrb), pool, nullptr);
  if (XQStatus st = call.send(XQMTRB_GET, kIdentityPath, lengthOf(kIdentityPath), nullptr, kIdentityType)) return st;
  void* root = nullptr;
  if (XQStatus st = r.parser->parse(r.parser, call.req.reply, call.req.replyLength, 1, &root)) return st;
  const XQChar* id = nullptr;
  int64_t idLen = 0;
  char* out = nullptr;
  int64_t outLen = 0;
  // A missing id, an empty one and one that cannot be converted all end in the same status. On
  // success the caller owns the text and frees it to the pool.
  if (r.parser->findString(r.parser, root, wideText(U"$.id"), &id, &idLen) != 0 || idLen == 0 ||
      cpr_toNstring(pool, &out, &outLen, id, idLen) != 0 || !out)
    return XQS_UNAVAILABLE;
  *userId = out;
  return 0;
}

// Fills an output only when its member is found and converted. The others keep what the caller put
// there, so they should be null beforehand. A text that parses but has none of the members still
// returns 0.
extern "C" XQStatus parseDeviceCode(XQPool* pool, const char* text, int64_t length, char** accessToken,
                                    char** refreshToken, char** deviceCode, char** message) {
  Reader r;
  if (XQStatus st = r.open(XQ_ENC_UTF8)) return st;
  void* root = nullptr;
  if (XQStatus st = r.parser->parse(r.parser, text, length, 1, &root)) return st;
  const struct {
    const char32_t* path;
    char** out;
  } members[] = {{U"$.refresh_token", refreshToken},
                 {U"$.device_code", deviceCode},
                 {U"$.message", message},
                 {U"$.oauth", accessToken}};
  for (const auto& m : members) {
    const XQChar* value = nullptr;
    int64_t valueLen = 0;
    if (r.parser->findString(r.parser, root, wideText(m.path), &value, &valueLen) != 0) continue;
    char* out = nullptr;
    int64_t outLen = 0;
    if (cpr_toU8string(pool, &out, &outLen, value, valueLen) == 0 && out) *m.out = out;
  }
  return 0;
}

extern "C" XQStatus parseTokenFromSecret(XQPool* pool, const char* reply, int64_t length, uint8_t** bytes,
                                         int64_t* count) {
  Reader r;
  if (XQStatus st = r.open(XQ_ENC_LATIN1)) return st;
  void* root = nullptr;
  if (XQStatus st = r.parser->parse(r.parser, reply, length, 1, &root)) return st;
  const XQChar* token = nullptr;
  int64_t tokenLen = 0;
  // A reply without the token holds no cache.
  if (XQStatus st = r.parser->findString(r.parser, root, wideText(U"$.secrets.token"), &token, &tokenLen)) return st;
  // The decoder takes a 32-bit length, and a longer token would be cut by the cast.
  if (tokenLen > INT32_MAX) return XQS_INVALID;
  return base64DecodeBlob(pool, token, static_cast<int32_t>(tokenLen), bytes, count);
}

// Tries the credential service first and uses the file when any step there fails, whether loading,
// the identity, the encoding or the request. When the service took the change the file is left
// alone. With token, device code and message all null, the cache is deleted instead of written.
extern "C" XQStatus saveJson(XQPool* pool, const char* location, const ADLSAzureToken* token, const char* deviceCode,
                             const char* message, XQIoeFile** lock, XQJnl* jnl) {
  if (!pool) return XQS_INVALID;
  const bool clearing = !token && !deviceCode && !message;
  const std::string text = clearing ? std::string() : cacheText(token, deviceCode, message);

  XQ_EXT_S* mtrb = loadByName(U"xqmtrb", 6, jnl);
  XQStatus st = kAdlsExtensionMissing;
  if (!mtrb) {
    journal(jnl, XQ_SEV_ERROR, "Unable to load Credential Service.");
  } else {
    char* user = nullptr;
    // The identity is asked for before a delete as well, although its text goes only into the PUT
    // body. If it cannot be had, clearing also moves on to the file.
    st = getUsername(mtrb, pool, &user);
    if (st == 0) {
      ServiceCall call(reinterpret_cast<XQMtrbExt*>(mtrb), pool, jnl);
      if (clearing) {
        st = call.send(XQMTRB_DELETE, kStorePath, lengthOf(kStorePath), kJsonType, kJsonType);
      } else {
        XQChar* b64 = nullptr;
        int32_t b64Len = 0;
        char* b64Text = nullptr;
        int64_t b64TextLen = 0;
        char* secret = nullptr;
        int64_t secretLen = 0;
        // As Base64 the cache text, itself JSON full of quotes, can stand inside the string of the
        // outer document without escaping. parseTokenFromSecret undoes this on loading.
        st = base64EncodeBlob(pool, text.data(), static_cast<int64_t>(text.size()), &b64, &b64Len);
        if (st == 0) st = cpr_toNstring(pool, &b64Text, &b64TextLen, b64, b64Len);
        if (st == 0)
          st = cpr_sprintf(pool,
                           "{\"domainId\":\"azureDeviceCode\",\"identityType\":\"user\",\"identityId\":\"%s\","
                           "\"domainType\":\"json\",\"properties\":{},\"secrets\":{\"token\":\"%s\"}}",
                           &secret, &secretLen, user, b64Text);
        if (st == 0) {
          call.req.body = secret;
          call.req.bodyLength = secretLen;
          st = call.send(XQMTRB_PUT, kStorePath, lengthOf(kStorePath), kJsonType, kJsonType);
        }
        ufs::poolFree(pool, secret);
        ufs::poolFree(pool, b64Text);
        ufs::poolFree(pool, b64);
      }
    }
    ufs::poolFree(pool, user);
    destroyObject(mtrb);
    if (st == 0) return 0;
    noteServiceFailure(st, jnl);
  }
  return clearing ? clearFile(location, pool, lock, jnl) : storeFile(location, text, pool, lock, jnl);
}

// Mirrors saveJson: service first, then the file. The outputs are set by parseDeviceCode alone, so
// with an empty cache the call returns 0 and leaves them as they were. Found texts belong to the
// caller's pool.
extern "C" XQStatus loadJson(XQPool* pool, const char* location, char** accessToken, char** refreshToken,
                             char** deviceCode, char** message, XQIoeFile** lock, XQJnl* jnl) {
  if (!pool) return XQS_INVALID;
  cpr_mem_buffer* text = cpr_mem_buffer_create(pool);
  if (!text) return XQS_NOMEM;
  XQStatus st = kAdlsExtensionMissing;
  bool fromService = false;
  XQ_EXT_S* mtrb = loadByName(U"xqmtrb", 6, jnl);
  if (!mtrb) {
    journal(jnl, XQ_SEV_ERROR, "Unable to load Credential Service.");
  } else {
    ServiceCall call(reinterpret_cast<XQMtrbExt*>(mtrb), pool, jnl);
    st = call.send(XQMTRB_GET, kSecretsPath, lengthOf(kSecretsPath), nullptr, kJsonType);
    if (st == 0) {
      uint8_t* bytes = nullptr;
      int64_t count = 0;
      st = parseTokenFromSecret(pool, call.req.reply, call.req.replyLength, &bytes, &count);
      if (st == 0) st = cpr_mem_buffer_append(text, bytes, static_cast<uint64_t>(count));
      ufs::poolFree(pool, bytes);
      // The service counts as the source only when request, parsing, decoding and copying all
      // worked. A reply without a token therefore also leads to the file.
      fromService = st == 0;
    }
    if (st != 0) noteServiceFailure(st, jnl);
  }
  bool empty = false;
  // The file's status replaces that of the service, so a failed service is no error for the caller
  // as long as the file can be read or is absent.
  if (!fromService) st = readFile(location, pool, lock, jnl, text, &empty);
  if (st == 0 && !empty) {
    st = parseDeviceCode(pool, static_cast<const char*>(text->data), static_cast<int64_t>(text->used), accessToken,
                         refreshToken, deviceCode, message);
    if (st != 0) {
      char line[96];
      std::snprintf(line, sizeof line, "Fatal error (0x%X) attempting to parse ADLS cache", st);
      journal(jnl, XQ_SEV_ERROR, line);
    }
  }
  cpr_mem_buffer_destroy(text);
  // The request record was released at the end of the block above, while its extension was still
  // loaded.
  destroyObject(mtrb);
  return st;
}
