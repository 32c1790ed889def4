// Walkthrough of the in-database adapter's front end and helper: a text
// compressed and encoded by the helper and read back, a SINGLESTORE session
// built from an options text with its trace file, a look-up of a session
// that was never tracked, a run on a session of platform 0, and the end of
// both.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "../xqindbcli/include/zovoqacli.h"
#include "walkthrough.h"
#include "xq/kernel.h"

namespace {

// Encodes and decodes a text with the helper, builds a session from an options string and compares
// its fields with the parts of that string, then provokes two expected misses: a look-up by name
// and a run without a platform. Mismatches are counted and the count is returned. The helper is
// reached through the extension, so the extension is destroyed last, after the sessions, their run
// parameters and the pool.
std::string shown(const OQAText& t) { return t.text ? std::string(t.text, size_t(t.length)) : "(none)"; }
// Keeps a password out of the output while still checking its length: the seven characters of the
// one used below show as seven stars.
std::string stars(const OQAText& t) { return t.text ? std::string(size_t(t.length), '*') : "(none)"; }
OQAText literal(const char* text) { return {const_cast<char*>(text), int64_t(std::strlen(text))}; }

// The trace file's path with its UUID shown as a placeholder.
std::string tracePathShape(const std::string& path) {
  const std::string head = "/tmp/SESSION_SINGLESTORE_", tail = ".log";
  // rfind with position 0 tests for the prefix alone. The expected length is 25 + 32 + 4 = 61; a
  // path of another length or prefix comes back unchanged, so the failed step shows the real path.
  if (path.size() != head.size() + 32 + tail.size() || path.rfind(head, 0) != 0) return path;
  return head + "<32 hexadecimal digits>" + tail;
}

int runAdapterFrontEnd(XQHndlp h) {
  int failures = 0;
  auto show = [&](const char* step, const std::string& got, const std::string& expected) {
    if (!showStep(step, got, expected)) ++failures;
  };
  XQJnl* jnl = xq::serviceData<XQJnl>(h, xq::K_DEFAULT_JNL);
  auto* ext = loadExtension<ZovOqaCliExt>(h, U"zovoqacli", jnl);
  show("load zovoqacli", ext ? "loaded" : "(null)", "loaded");
  if (!ext) return failures;
  ZovJzCliHelperExt* helper = ext->helper;
  XQPool* pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, jnl, "walkthrough");

  const std::string text(4000, 'a');
  char* encoded = nullptr;
  int64_t encodedLength = 0;
  XQStatus rc = helper->compressAndEncodeString(pool, text.data(), int64_t(text.size()), &encoded, &encodedLength);
  show("compress and encode 4000 bytes", statusHex(rc), statusHex(0));
  if (rc == 0) {
    std::printf("  base64 of the compressed bytes: %s\n", encoded);
    void* back = nullptr;
    int64_t backLength = 0;
    // The decoder is given the original size, 4000, besides the encoded text, so a caller has to
    // keep that number along with the text.
    rc = helper->decodeAndDecompressString(pool, encoded, encodedLength, int64_t(text.size()), &back, &backLength);
    show("decode and decompress", rc == 0 && std::string(static_cast<char*>(back), size_t(backLength)) == text
                                      ? "the same 4000 bytes"
                                      : statusHex(rc),
         "the same 4000 bytes");
  }

  OQARunParms* parms = ext->createRunParms(ext);
  show("createRunParms", parms ? "made" : "(null)", "made");
  if (!parms) return failures + 1;
  parms->session.sessionName = literal("walkthrough");
  parms->session.platform = kPlatformSingleStore;
  parms->session.connectionOptions =
      literal("SERVER=s2.example.net PORT=3306 DATABASE=sales USER=alice PASSWORD=S3cret! SSL_CA=/etc/ssl/ca.pem");
  parms->session.trace = 1;
  // This is a separate text with the password and certificate path blanked; a change to the
  // options above has to be repeated here.
  std::printf("  options: %s\n", "SERVER=s2.example.net PORT=3306 DATABASE=sales USER=alice PASSWORD=... SSL_CA=...");
  OQASession* s = ext->createSession(ext, parms);
  show("createSession SINGLESTORE", s ? "made" : "(null)", "made");
  if (s) {
    show("  name", shown(s->name), "walkthrough");
    show("  platform code", std::to_string(s->platform), "8");
    show("  server", shown(s->dbConnection->server), "s2.example.net");
    show("  port", std::to_string(s->dbConnection->port), "3306");
    show("  database", shown(s->dbConnection->database), "sales");
    show("  user", shown(s->user), "alice");
    show("  password", stars(s->password), "*******");
    show("  state", std::to_string(oqaState(s)), "0");
    std::string path;
    // The path is narrowed unit by unit; a null path leaves the string empty, and the steps that
    // need the file are then skipped.
    for (int64_t i = 0; s->traceFilePath && i < s->traceFilePathLength; ++i) path.push_back(char(s->traceFilePath[i]));
    struct stat st{};
    // The mask drops the file type bits and leaves the permissions; st is looked at only after
    // stat has filled it.
    const bool owned = !path.empty() && stat(path.c_str(), &st) == 0 && (st.st_mode & 0777) == 0600;
    show("  trace file", tracePathShape(path), "/tmp/SESSION_SINGLESTORE_<32 hexadecimal digits>.log");
    show("  trace file mode", owned ? "0600" : "(not owner-only)", "0600");
    // Creating a session does not by itself let getSession find it, so null is expected although
    // the name matches; 11 is the length of the name.
    show("getSession walkthrough", ext->getSession(ext, "walkthrough", 11) ? "found" : "(null)", "(null)");

    OQARunParms* none = ext->createRunParms(ext);
    none->session.sessionName = literal("platform zero");
    OQASession* zero = ext->createSession(ext, none);
    // parms names SINGLESTORE, yet a load failure is expected, since the platform of the session
    // decides.
    show("runModel on platform 0", zero ? statusHex(ext->runModel(ext, zero, parms)) : "(no session)",
         statusHex(XQSJZCLI_E_LOAD_PLATFORM_EXTENSION));
    ext->destroySession(ext, zero);
    ext->destroyRunParms(none);

    show("destroySession", statusHex(ext->destroySession(ext, s)), statusHex(0));
    // path is a copy, so the file can still be named once the session is gone.
    if (!path.empty()) ::unlink(path.c_str());
  }
  show("destroyRunParms", statusHex(ext->destroyRunParms(parms)), statusHex(0));
  xq::destroyObject(pool);
  xq::destroyObject(ext);
  return failures;
}

}  // namespace

XQ_WALKTHROUGH("In-database adapter: helper and front end", runAdapterFrontEnd, 73);
