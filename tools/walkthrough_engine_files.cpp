// Walkthrough of the Hadoop client's file operations on its three back ends:
// the Java client on a local cluster root, WebHDFS against the fake served
// on loopback, and a Databricks context whose operations go to the
// Databricks client. Each makes a folder, writes a blob, sizes it, streams
// its first bytes (always through the Java client), reads it back and
// deletes it: 1 is success there, except on Databricks, where delete and
// make directory answer 0.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "hdfs.h"
#include "hdjzcli_extension.h"
#include "walkthrough.h"
#include "webhdfs_fake.h"
#include "xq/kernel.h"

namespace {

namespace fs = std::filesystem;

int runEngineFiles(XQHndlp h) {
  int failures = 0;
  auto show = [&](const std::string& step, const std::string& got, const std::string& expected) {
    if (!showStep(step.c_str(), got, expected)) ++failures;
  };
  // The Java client's roots are named in the environment before the VM
  // first reads it.
  const std::string tag = std::to_string(getpid());
  const fs::path tmp = fs::temp_directory_path();
  const fs::path hdfsRoot = tmp / ("xqhost_hdfs_" + tag), dbfsRoot = tmp / ("xqhost_dbfs_" + tag),
                 webRoot = tmp / ("xqhost_webhdfs_" + tag), jars = tmp / ("xqhost_dbx_jars_" + tag);
  for (const fs::path& p : {hdfsRoot, dbfsRoot, webRoot, jars}) fs::create_directories(p);
  setenv("XQ_HDFS_ROOT", hdfsRoot.c_str(), 0);
  setenv("XQ_DBFS_ROOT", dbfsRoot.c_str(), 0);
  const fs::path javaRoot = getenv("XQ_HDFS_ROOT"), databricksRoot = getenv("XQ_DBFS_ROOT");

  XQJnl* jnl = xq::serviceData<XQJnl>(h, xq::K_DEFAULT_JNL);
  auto* hd = loadExtension<HdjzcliExtension>(h, U"zovjzcli_hd", jnl);
  show("load zovjzcli_hd", hd ? "loaded" : "(null)", "loaded");
  if (!hd) return failures + 1;
  xqwebhdfsfake::WebHdfsFake fake(webRoot);
  fake.addUser("analyst", "walk-pw");
  const std::string url = fake.url();
  const std::string jarFolder = jars.string();

  struct BackEnd {
    const char* name;
    int32_t platform;
    const char* webhdfsUrl;
    fs::path root;
    int32_t done;  // what delete and make directory answer on success
  } backEnds[] = {
      {"Java client", TARGET_PLATFORM_HADOOP, nullptr, javaRoot, 1},
      {"WebHDFS", TARGET_PLATFORM_HADOOP, url.c_str(), webRoot, 1},
      {"Databricks", TARGET_PLATFORM_DATABRICKS, nullptr, databricksRoot, 0},
  };
  const std::string blob = "Hello, cluster: a blob of forty-two bytes.";
  for (const BackEnd& b : backEnds) {
    CallContextParms p{};
    p.module = hd;
    p.platform = b.platform;
    p.journal = jnl;
    p.webhdfsUrl = b.webhdfsUrl;
    if (b.webhdfsUrl) {
      p.userName = "analyst";
      p.password = "walk-pw";
    }
    if (b.platform == TARGET_PLATFORM_DATABRICKS) {
      p.jarFolders = jarFolder.c_str();
      p.jobManagementUrl = "https://adb.example";
      p.authToken = "dapi-walkthrough";
    }
    HdjzcliCallContext* ctx = hd->ops.createCallContext3(&p);
    const std::string on = std::string(" (") + b.name + ")";
    show("call context" + on, ctx ? "made" : "(null)", "made");
    if (!ctx) {
      ++failures;
      continue;
    }
    show("13: make /walk" + on, std::to_string(hd->ops.makeDirectory(hd, ctx, "/walk")), std::to_string(b.done));
    show("14: write /walk/blob" + on,
         statusHex(hd->ops.writeBlobToHdfs(hd, ctx, "/walk/blob", blob.data(), blob.size())), statusHex(0));
    show("   the file under the root" + on, fs::exists(b.root / "walk/blob") ? "there" : "missing", "there");
    show("29: its size" + on, std::to_string(hd->ops.getFileSizeFromHdfs(hd, ctx, "/walk/blob")),
         std::to_string(blob.size()));
    if (!b.webhdfsUrl) {
      char first[6] = {};
      int64_t n = 0;
      const XQStatus rc = hd->ops.streamBlobFromHdfs(hd, ctx, "/walk/blob", nullptr, first, 5, 0, &n);
      show("30: stream its first 5 bytes" + on, statusHex(rc) + " \"" + std::string(first, size_t(n > 0 ? n : 0)) + "\"",
           statusHex(0) + " \"Hello\"");
    }
    void* back = nullptr;
    uint64_t length = 0;
    const XQStatus read = hd->ops.readBlobFromHdfs(hd, ctx, "/walk/blob", ctx->pool, &back, &length);
    show("15: read it back" + on,
         statusHex(read) + (back && std::string(static_cast<char*>(back), length) == blob ? " the same bytes" : ""),
         statusHex(0) + " the same bytes");
    show("12: delete /walk" + on, std::to_string(hd->ops.deleteFile(hd, ctx, "/walk")), std::to_string(b.done));
    show("   gone from the root" + on, fs::exists(b.root / "walk") ? "still there" : "gone", "gone");
    hd->ops.destroyCallContext(hd, ctx);
  }
  size_t withHeader = 0;
  const auto sent = fake.requests();
  for (const auto& r : sent) withHeader += r.authorization.rfind("Basic ", 0) == 0;
  show("WebHDFS requests with the user's Basic header", std::to_string(withHeader) + " of " + std::to_string(sent.size()),
       std::to_string(sent.size()) + " of " + std::to_string(sent.size()));
  xq::destroyObject(hd);
  std::error_code ec;
  for (const fs::path& p : {hdfsRoot, dbfsRoot, webRoot, jars}) fs::remove_all(p, ec);
  return failures;
}

}  // namespace

XQ_WALKTHROUGH("Hadoop client: files on the Java client, WebHDFS and Databricks", runEngineFiles, 71);
