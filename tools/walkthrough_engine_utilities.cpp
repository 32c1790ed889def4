// Walkthrough of the engine utilities that the metadata-object module
// exports: an engine configuration file read with its defaults applied (the
// password shown only as set), a checksum, a unique table name, a select text
// built from names holding back-ticks, and three journal messages collected
// into one text.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "walkthrough.h"
#include "xq/kernel.h"
#include "xqobject.h"
#include "xqstring.h"
#include "zovjzutilities.h"

namespace {

// A function the loaded module exports.
template <class F>
F exported(const char* name) {
  // RTLD_NOLOAD makes dlopen answer with a handle just when the library is already in the process,
  // so this lookup never loads it. The result is null if the module is not loaded or has no such
  // symbol, and the calls below go straight through the result. That is why runEngineUtilities
  // loads the extension and checks it before its first ENGINE_UTIL.
  void* lib = dlopen("zovjzmetaobject.so", RTLD_NOW | RTLD_NOLOAD);
  if (!lib) return nullptr;
  auto fn = reinterpret_cast<F>(dlsym(lib, name));
  // A successful dlopen adds a reference even with RTLD_NOLOAD, and this gives it back.
  dlclose(lib);  // the kernel keeps it loaded
  return fn;
}
// The name is used twice: unevaluated in decltype, for the declared signature, and as text for
// dlsym. The program therefore needs no link-time reference to the function, but the exported
// symbol must be spelled exactly like the declaration.
#define ENGINE_UTIL(name) exported<decltype(&name)>(#name)

// Sets the variable for the walkthrough's length and puts back what it was.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before setenv, which may overwrite or move the text getenv points
    // to. An empty optional means the variable was not set, which differs from set to an empty
    // text.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // A variable that was not set before is removed again, not left behind as an empty one.
  ~ScopedVariable() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }
  // A copy would put the old value back a second time, so copying is ruled out.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  // Just the pointer is kept, so the name must outlive the object; the literals passed below do.
  const char* name_;
  std::optional<std::string> old_;
};

// Building a std::string from a null pointer is undefined, so texts that may be null go through
// here.
std::string shown(const char* text) { return text ? text : "(none)"; }

int runEngineUtilities(XQHndlp h) {
  int failures = 0;
  auto show = [&](const char* step, const std::string& got, const std::string& expected) {
    if (!showStep(step, got, expected)) ++failures;
  };
  auto* ext = loadExtension<XQ_EXT_S>(h, U"zovjzmetaobject");
  show("load zovjzmetaobject", ext ? "loaded" : "(null)", "loaded");
  auto* strings = loadExtension<XQStringExt>(h, U"xqstring");
  show("load xqstring", strings ? "loaded" : "(null)", "loaded");
  if (!ext || !strings) return failures + 1;
  XQPool* pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "walkthrough engine");

  // The configuration file in a folder of its own.
  std::string folder = (std::filesystem::temp_directory_path() / "engine-walkthrough-XXXXXX").string();
  // mkdtemp writes the real name over the six X characters in place, so folder names the created
  // directory from here on.
  if (::mkdtemp(folder.data())) {
    const std::string file = folder + "/zovjz.cfg";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the engine reads it. The keys vary in case and in blanks around the equals sign,
    // and user and database name are left out.
    std::ofstream(file) << "# the engine's database\n"
                           "Database.Host = db.example.net\n"
                           "database.port= 3307 \n"
                           "database.password=walkthrough-secret\n"
                           "use.mmapped.output = FALSE\n"
                           "colour=blue\n";
    // Both variables must be set before the load below and stay set until this block ends, where
    // they are put back in reverse order.
    ScopedVariable config("ZOV_JZ_CONFIG_FILE", file);
    ScopedVariable home("ZOV_JZ_HOME", "/opt/engine/home");
    JzEngineSettings settings{};
    settings.pool = pool;
    settings.journal = xq::serviceData<XQJnl>(h, xq::K_DEFAULT_JNL);
    std::printf("  reading %s (the unknown key \"colour\" is noted)\n", file.c_str());
    ENGINE_UTIL(utilLoadJZConfigurationFile)(&settings);
    show("  database host", shown(settings.databaseHost), "db.example.net");
    show("  database port", std::to_string(settings.databasePort), "3307");
    // The file has no key for the user or the database name, so these two values can come just
    // from the defaults.
    show("  database user (default)", shown(settings.databaseUser), "root");
    show("  database name (default)", shown(settings.databaseName), "zovjz");
    // Whether a password is set is all that gets printed; its text stays out of the output.
    show("  database password", settings.databasePassword ? "(set, not shown)" : "(none)", "(set, not shown)");
    show("  home folder", shown(settings.homeFolder), "/opt/engine/home");
    show("  memory-mapped output", std::to_string(settings.useMappedOutput), "0");
    // With an error_code remove_all reports a failure there and does not throw, so a folder that
    // can't be removed does not end the walkthrough.
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }

  show("checksum of \"abc\"", std::to_string(ENGINE_UTIL(utilGetChecksumForName)("abc")), "1891990");
  // The name is meant to differ between calls, so it is printed and just its length is compared. A
  // null name counts as length 0 and fails that step.
  const char* table = ENGINE_UTIL(utilCreateTemporaryTableName)(pool);
  std::printf("  temporary table name %s\n", shown(table).c_str());
  show("  its length", std::to_string(table ? std::strlen(table) : 0), "33");

  // Each name holds one back-tick, which would end the quoted identifier early if it were copied
  // as it is. Doubled, orders`; becomes orders``; and the rest of the text stays part of the name.
  const char* tableName = "orders`; DROP TABLE x; --";
  const char* database = "sales`db";
  char* statement = nullptr;
  // The table is passed before the database, yet the expected text has the database first.
  const XQStatus rc = ENGINE_UTIL(utilBuildSQLSelectStatement)(
      tableName, int64_t(std::strlen(tableName)), database, int64_t(std::strlen(database)),
      "SELECT * FROM `%.*s`.`%.*s` LIMIT 10", 40, pool, &statement);
  show("select text", statusHex(rc), statusHex(0));
  show("  statement", shown(statement), "SELECT * FROM `sales``db`.`orders``; DROP TABLE x; --` LIMIT 10");

  // Null text of length 0 makes an empty string object, the target that the callback appends each
  // message to.
  void* made = nullptr;
  strings->u8FromXQChar(strings, &made, pool, nullptr, 0);
  JzJournalBufferContext context{static_cast<XQStringObj*>(made), strings};
  // The messages differ in blanks and full stops. In the expected text each one starts with a
  // single blank and ends with one full stop: "Engine ready" gains a stop, while "  3 keys
  // applied.  " loses its outer blanks and keeps the stop it had.
  for (const char32_t* message : {U"Configuration read", U"  3 keys applied.  ", U"Engine ready"}) {
    const std::u32string m = message;
    ENGINE_UTIL(utilJournalToBufferCallBack)(&context, reinterpret_cast<const XQChar*>(m.data()),
                                             int64_t(m.size()));
  }
  const std::string collected =
      context.target ? std::string(static_cast<const char*>(context.target->text), size_t(context.target->length))
                     : "";
  show("three journal messages as one text", collected, " Configuration read. 3 keys applied. Engine ready.");
  xqobj::release(context.target);

  // The pool and the extensions go in the reverse order of their making, after the collected
  // string that was made with the pool.
  xq::destroyObject(pool);
  xq::destroyObject(strings);
  xq::destroyObject(ext);
  return failures;
}

}  // namespace

XQ_WALKTHROUGH("Engine utilities: configuration, names and journal text", runEngineUtilities, 76);
