// Walkthrough of the in-database adapter's SingleStore back end: when
// mariadbd is installed, one is started on loopback as the tests start it;
// a model is published through the front end on a SINGLESTORE session, its
// rows are shown (index, offset, size) and read back to the same bytes, and
// the model table is deleted.
#include <zlib.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "../xqindbcli/include/zovoqacli.h"
#include "mariadb_fixture.h"
#include "walkthrough.h"
#include "xq/kernel.h"

namespace {

using xq::test::MariaDbServer;

// Publishes 3 MiB of pseudo-random bytes through the extension, then checks the stored table with
// the server fixture's own queries: the pieces are joined, inflated with zlib and compared with
// the original. A server that is missing or does not start ends the run with 0, which the host
// counts as success. The session is destroyed before its run parameters and the extension, and the
// server goes last, when its owner leaves scope.
OQAText literal(const char* text) { return {const_cast<char*>(text), int64_t(std::strlen(text))}; }

int runSingleStoreBackend(XQHndlp h) {
  int failures = 0;
  auto show = [&](const char* step, const std::string& got, const std::string& expected) {
    if (!showStep(step, got, expected)) ++failures;
  };
  if (!MariaDbServer::available()) {
    std::printf("  mariadbd is not installed: skipped\n");
    return 0;
  }
  // Declared outside the try block so that the server lives until the function returns.
  std::unique_ptr<MariaDbServer> server;
  try {
    server = std::make_unique<MariaDbServer>(xq::test::MariaDbOptions{false, {}, {}});
  } catch (const std::exception& e) {
    std::printf("  mariadbd could not be started (%s): skipped\n", e.what());
    return 0;
  }
  std::printf("  server: mariadbd on 127.0.0.1:%d, accepting %.2f s after its start\n", server->port(),
              server->startSeconds());

  XQJnl* jnl = xq::serviceData<XQJnl>(h, xq::K_DEFAULT_JNL);
  auto* ext = loadExtension<ZovOqaCliExt>(h, U"zovoqacli", jnl);
  show("load zovoqacli", ext ? "loaded" : "(null)", "loaded");
  if (!ext) return failures;
  OQARunParms* parms = ext->createRunParms(ext);
  const std::string options = "SERVER=127.0.0.1 PORT=" + std::to_string(server->port()) + " DATABASE=" +
                              MariaDbServer::kDatabase + " USER=" + MariaDbServer::kUser + " PASSWORD='" +
                              MariaDbServer::kPassword + "'";
  parms->session.sessionName = literal("walkthrough s2");
  parms->session.platform = kPlatformSingleStore;
  // This borrows the characters of options, so that string must stay alive and unchanged while
  // parms is in use.
  parms->session.connectionOptions = {const_cast<char*>(options.c_str()), int64_t(options.size())};
  OQASession* s = ext->createSession(ext, parms);
  show("createSession SINGLESTORE", s ? "made" : "(null)", "made");
  if (s) {
    std::string model(3 << 20, '\0');
    // The fixed seed gives the same bytes on each run.
    std::mt19937 random(11);
    for (auto& c : model) c = char(random());  // incompressible: two pieces of at most 2 MiB
    show("publishModel xqtest.walk_model (3 MiB)",
         statusHex(ext->publishModel(ext, s, "xqtest.walk_model", model.data(), int64_t(model.size()))),
         statusHex(0));
    std::string compressed;
    // Stays 0 when the blob query fails or finds no row, and the comparison below then reports a
    // difference.
    long long index = 0;
    try {
      for (const auto& row : server->rows("SELECT `_index_`, `_offset_`, `_size_`, LENGTH(`blob`) FROM "
                                          "`xqtest`.`walk_model` ORDER BY `_offset_`"))
        std::printf("  row: _index_ %s, _offset_ %s, _size_ %s, blob %s bytes\n", row[0].c_str(), row[1].c_str(),
                    row[2].c_str(), row[3].c_str());
      for (const auto& row : server->rows("SELECT `_index_`, `blob` FROM `xqtest`.`walk_model` ORDER BY `_offset_`")) {
        // Each row overwrites the value before it; the last one serves as the full uncompressed
        // size, 3145728 for this model.
        index = std::stoll(row[0]);
        // The pieces belong to one zlib stream, so they inflate only when joined in offset order.
        compressed += row[1];
      }
    } catch (const std::exception& e) {
      std::printf("  %s\n", e.what());
    }
    std::string back(size_t(index), '\0');
    // On entry to uncompress this is the space in back, on return the number of bytes inflated; a
    // stream longer than _index_ would not give Z_OK.
    uLongf length = back.size();
    const bool same = index > 0 &&
                      uncompress(reinterpret_cast<Bytef*>(back.data()), &length,
                                 reinterpret_cast<const Bytef*>(compressed.data()), compressed.size()) == Z_OK &&
                      length == model.size() && back == model;
    show("read back and inflated to _index_ bytes", same ? "the same bytes" : "different", "the same bytes");
    show("deleteModel xqtest.walk_model", statusHex(ext->deleteModel(ext, s, "xqtest.walk_model")), statusHex(0));
    // The catalogue is asked because selecting from a deleted table would be an error, not an
    // empty result.
    show("the table afterwards",
         server->rows("SELECT 1 FROM information_schema.tables WHERE table_name = 'walk_model'").empty() ? "gone"
                                                                                                          : "kept",
         "gone");
    ext->destroySession(ext, s);
  }
  ext->destroyRunParms(parms);
  xq::destroyObject(ext);
  return failures;
}

}  // namespace

XQ_WALKTHROUGH("In-database adapter: SingleStore back end on MariaDB", runSingleStoreBackend, 74);
