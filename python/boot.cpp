// The boot loader: turns a short argument vector into environment variables,
// finds the kernel image along a search path, opens it, boots the kernel
// through its entry xqBoot6 with a handle manager of ours, and shuts it down
// again.
#include "boot.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "xq/ext.h"

using namespace xq;

extern "C" {

// Option names are compared exactly, so both spellings need a row and may lead to different
// variables: "-set XQPATH /a" sets XQPATH, while "-set xqpath /a" sets CMDLINE_XQPATH. The null
// row ends every scan.
const XQStartupEnv xq_startup_env_table[] = {
    {"xqopt", "XQ_CMDLINE_OPTIONS"}, {"XQPHAT", "XQPHAT"},      {"xqphat", "XQ_CMDLINE_OPTIONS"},
    {"XQ_OPTIONS", "XQ_OPTIONS"},    {"xq_options", "XQ_OPTIONS"}, {"XQPATH", "XQPATH"},
    {"xqpath", "CMDLINE_XQPATH"},    {"xqconfig", "XQCONFIG"},  {"elslog", "ELSLOG"},
    {"ELSLOG", "ELSLOG"},            {"ELSDEBUG", "ELSDEBUG"},  {"elsopt", "ELSOPT"},
    {"ELSOPT", "ELSOPT"},            {"elsdebug", "ELSDEBUG"},  {"WHICHXQ", "WHICHXQ"},
    {"whichxq", "WHICHXQ"},          {"XQDEBUG", "XQDEBUG"},    {"xqdebug", "XQDEBUG"},
    {"XQMKNAME", "XQMKNAME"},        {"xqmkname", "XQMKNAME"},  {nullptr, nullptr},
};

// Only the variable column matters here. These variables are removed at the start of a search, so
// values inherited from the calling process do not mix with those of this boot.
const XQStartupEnv xq_startup_clear_env_table[] = {
    {"xqopt", "XQ_CMDLINE_OPTIONS"},
    {"xqpath", "CMDLINE_XQPATH"},
    {"def", "XQ_Default_Options"},
    {nullptr, nullptr},
};

void* xqInstall = nullptr;

// Records an installer patches in the built file: the text after the name
// and "=" (and a leading "0") is the install path or the default options.
// They are writable data so that the compiler keeps them as they are.
XQ_EXPORT char xq_install_xqpath_record[1001] = "Install_XQPATH=0";
// The prefix up to "=" is 19 characters and the "0" is the twentieth, which is why the accessor
// below adds 20. Changing the prefix means changing that offset too.
XQ_EXPORT char xq_default_options_record[512] = "XQ_Default_Options=0";

}  // extern "C"

namespace plov::boot {

namespace {

constexpr size_t PATH_BUF = 4096;
constexpr size_t ERROR_BUF = 8192;
constexpr const char* BUILT_IN_PATH = "/usr/local/lib/plov-xq:/opt/zov/zarn/home/ZOVFoundation/zovexe/:";

// Its address also serves as a mark: xqBootOpt compares the error pointer with it to know that the
// text must not be freed.
char kCannotLocateNoMemory[] = " Cannot Locate xqmk: out of memory";

// The number of handles installed and not yet released through xqboot_handle_manager. The saved
// handle is the one exported before the first of them.
int g_useCount = 0;
XQHndlp g_savedHandle = nullptr;

// The variable only has to exist; even an empty value turns the notes on.
bool notes() { return std::getenv("XQDEFV") != nullptr; }

char* copyText(const char* s) { return strdup(s ? s : ""); }

// The copy is made before the old text is freed, so value may point into the field it replaces.
void replaceField(char*& field, const char* value) {
  char* copy = copyText(value);
  if (!copy) return;  // a failed copy leaves the field as it was
  std::free(field);
  field = copy;
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

// Replaces every "@XQDEFDIR@" by the folder. The inserted text is not
// searched again, so a folder whose name holds the marker cannot make the
// replacement go on for ever.
std::string expandDefDir(const char* text, const std::string& dir) {
  // With the folder "/x", "@XQDEFDIR@/a:@XQDEFDIR@/b" becomes "/x/a:/x/b". Text without the marker
  // is returned unchanged by the final append.
  static const std::string marker = "@XQDEFDIR@";
  std::string in = text, out;
  size_t pos = 0;
  for (;;) {
    const size_t at = in.find(marker, pos);
    if (at == std::string::npos) break;
    out.append(in, pos, at - pos);
    out += dir;
    pos = at + marker.size();
  }
  out.append(in, pos, std::string::npos);
  return out;
}

// Strips a leading "0" and tells whether there was one.
int32_t stripZero(char*& field) {
  // Moving strlen(field) bytes from the second character takes the terminator along: for "0/a" the
  // three bytes "/a" and NUL move down. One zero is removed at most.
  if (field && field[0] == '0') {
    std::memmove(field, field + 1, std::strlen(field));
    return 1;
  }
  return 0;
}

typedef const char* (*DefTextFn)();

// Reads the boot-definition library of a folder into the path state.
bool getBootInfo(const char* dir, XQBootPathState* ps) {
  // The folder is checked before anything is opened, because dlopen already runs the library's
  // initialisers. A false result lets bk_find_xq try the located root instead.
  if (!trustedDirectory(dir)) return false;
  std::string candidate = std::string(dir) + "/xqdef.dat";
  if (!exists(candidate.c_str())) {
    candidate = std::string(dir) + "/xqdef.so";
    if (!exists(candidate.c_str())) return false;
  }
  void* lib = dlopen(candidate.c_str(), RTLD_LAZY);
  if (!lib) return false;
  char resolved[PATH_MAX];
  std::string real = realpath(dir, resolved) ? resolved : dir;
  if (notes()) std::printf("realpath(\"%s\") => \"%s\"\n", dir, real.c_str());
  // The text is copied into a string while the library is still open, since it may lie in memory
  // that dlclose unmaps. A missing function and a null text both give an empty string.
  auto read = [&](const char* name, bool& found) -> std::string {
    auto fn = reinterpret_cast<DefTextFn>(dlsym(lib, name));
    const char* text = fn ? fn() : nullptr;
    found = text != nullptr;
    return text ? expandDefDir(text, real) : std::string();
  };
  bool found;
  const std::string install = read("xq_get_install_xqpath", found);
  // An empty install text keeps the path already stored, such as the one derived from the located
  // root. The options are replaced even by an empty text, which later selects the built-in record.
  if (!install.empty()) replaceField(ps->installPath, install.c_str());
  const std::string options = read("xq_get_default_options", found);
  replaceField(ps->defaultOptions, options.c_str());
  const std::string root = read("xq_hazovrt", found);
  if (!root.empty() && root != "not*initialized") replaceField(ps->reportedRoot, root.c_str());
  dlclose(lib);
  ps->installHadZero = stripZero(ps->installPath);
  ps->optionsHadZero = stripZero(ps->defaultOptions);
  ps->rootHadZero = stripZero(ps->reportedRoot);
  // This has to follow the stripping: a reported root of just "0" is empty only afterwards, and
  // then takes the located root.
  if (ps->reportedRoot && !ps->reportedRoot[0]) replaceField(ps->reportedRoot, ps->locatedRoot);
  if (notes()) {
    std::printf("NOTE: XQDEF Location      [%s] \n", candidate.c_str());
    std::printf("NOTE:       Install       [%s] \n", ps->installPath);
    std::printf("NOTE:       Options       [%s] \n", ps->defaultOptions);
    std::printf("NOTE:       ZOVROOT       [%s] \n", ps->reportedRoot);
  }
  return true;
}

bool blankOrTab(char c) { return c == ' ' || c == '\t'; }

// The text must be longer than the tail, so "/zovexe" alone does not match and cutting the tail
// cannot leave an empty root.
bool endsWith(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() > n && s.compare(s.size() - n, n, tail) == 0;
}

// Finds the install root from ZOVV9_OPTIONS, "-set zovroot" in the
// arguments, or the program path; copies it into the path state.
bool locateRoot(int argc, char** argv, XQBootPathState* ps) {
  // An empty root means "not found yet". The options variable is read first, the arguments may
  // override it, and the program path is used only when both gave nothing.
  char root[PATH_BUF] = {};
  rootFromOptions(std::getenv("ZOVV9_OPTIONS"), root, sizeof root);
  // The bound guarantees that a name and a value follow "-set". The loop does not stop at a match,
  // so the last root given wins.
  for (int i = 1; i + 2 < argc; ++i) {
    if (std::strcmp(argv[i], "-set") != 0) continue;
    if (std::strcmp(argv[i + 1], "zovroot") != 0 && std::strcmp(argv[i + 1], "ZOVROOT") != 0) continue;
    std::snprintf(root, sizeof root, "%s", argv[i + 2]);
  }
  if (!root[0] && argc > 0 && argv[0] && argv[0][0]) {
    char resolved[PATH_MAX];
    // Resolving links makes a program started through a link lead to its real folder:
    // "/opt/z/utilities/bin/prog" yields the root "/opt/z". A folder with neither known ending
    // yields no root.
    std::string real = realpath(argv[0], resolved) ? resolved : argv[0];
    const bool n = notes();
    if (n) std::printf("altroot: realpath(\"%s\") => \"%s\"\n", argv[0], real.c_str());
    const size_t slash = real.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : real.substr(0, slash);
    if (n) std::printf("altroot2: \"%s\"\n", dir.c_str());
    bool cut = false;
    for (const char* ending : {"/zovexe", "/utilities/bin"}) {
      if (endsWith(dir, ending)) {
        dir.resize(dir.size() - std::strlen(ending));
        cut = true;
        break;
      }
    }
    if (cut) {
      if (n) std::printf("altroot3: \"%s\"\n", dir.c_str());
      // The strict comparison leaves room for the terminator, which the copy includes; a longer
      // path is not used.
      if (dir.size() < sizeof root) std::memcpy(root, dir.c_str(), dir.size() + 1);
    }
  }
  if (!root[0]) return false;
  replaceField(ps->locatedRoot, root);
  return true;
}

// Tells the boot information service a candidate; closes it.
typedef int (*ServiceCandidateFn)(void* connection, const char* path);
typedef int (*ServiceCloseFn)(void* connection);
typedef void* (*ServiceConnectFn)(void* service, int argc, char** argv, int64_t zero, XQBootServiceRequest*);
// The numbers select a function through slotFn, and the typedef given there must match the number:
// 2 is used on the service, 4 and 7 on the connection it returns.
enum : int { SERVICE_CONNECT = 2, CONNECTION_CLOSE = 4, CONNECTION_CANDIDATE = 7 };

void tellService(void* connection, const char* path) {
  if (connection) slotFn<ServiceCandidateFn>(connection, CONNECTION_CANDIDATE)(connection, path);
}

// Closing in the destructor covers every return of bk_find_xq, including the early one when memory
// runs out.
struct ServiceConnection {
  void* connection = nullptr;
  ~ServiceConnection() {
    if (connection) slotFn<ServiceCloseFn>(connection, CONNECTION_CLOSE)(connection);
  }
};

// errorLen is the buffer's capacity on entry and the text's length on return. snprintf reports the
// uncut length, so it is clamped: 9000 characters in a buffer of 8192 give 8191.
void setError(XQBootInfo* info, const char* fmt, const char* a, const char* b) {
  if (!info->errorText) return;
  const size_t cap = info->errorLen > 0 ? static_cast<size_t>(info->errorLen) : ERROR_BUF;
  const int n = std::snprintf(info->errorText, cap, fmt, a, b);
  info->errorLen = n < 0 ? 0 : std::min<int64_t>(n, static_cast<int64_t>(cap) - 1);
}

// An unset variable and one suppressed by its nopath bit look the same to the caller. The result
// may be the environment's own storage, so it must be copied to be kept.
const char* envOrEmpty(const char* name, int letter, int nopath) {
  const char* v = std::getenv(name);
  return !v || (nopath & letter) ? "" : v;
}

}  // namespace

// Without a match root is left untouched, so the caller must initialise it. Later matches
// overwrite earlier ones: "-set zovroot /a -set ZOVROOT /b" gives "/b".
void rootFromOptions(const char* options, char* root, size_t cap) {
  if (!options || cap == 0) return;
  const char* p = options;
  while ((p = std::strstr(p, "-")) != nullptr) {
    if (std::strncmp(p, "-set", 4) != 0 && std::strncmp(p, "-SET", 4) != 0) {
      ++p;
      continue;
    }
    const char* q = p + 4;
    // Moving past "-set" before the checks ensures that each continue below makes progress.
    p = q;
    if (!blankOrTab(*q)) continue;
    while (blankOrTab(*q)) ++q;
    if (std::strncmp(q, "zovroot", 7) != 0 && std::strncmp(q, "ZOVROOT", 7) != 0) continue;
    q += 7;
    // Only seven characters were compared, so a blank is required here to reject longer names such
    // as "zovroot2".
    if (!blankOrTab(*q)) continue;
    while (blankOrTab(*q)) ++q;
    // The value ends at a blank, at the end of the text or when the buffer is full, with one byte
    // kept for the terminator. If only blanks follow the name, root becomes empty.
    size_t n = 0;
    while (q[n] && !blankOrTab(q[n]) && n < 4095 && n + 1 < cap) ++n;
    std::memcpy(root, q, n);
    root[n] = '\0';
    p = q + n;
  }
}

// Null and empty parts are dropped, so no doubled or leading colon arises: "a", "" and "b" give
// "a:b". The size counts a colon for every part and is therefore an upper bound. The caller frees
// the result.
char* joinPaths(const char* const* parts, int n) {
  size_t total = 1;
  for (int i = 0; i < n; ++i) total += (parts[i] ? std::strlen(parts[i]) : 0) + 1;
  char* out = static_cast<char*>(std::malloc(total));
  if (!out) return nullptr;
  char* w = out;
  for (int i = 0; i < n; ++i) {
    if (!parts[i] || !parts[i][0]) continue;
    if (w != out) *w++ = ':';
    const size_t len = std::strlen(parts[i]);
    std::memcpy(w, parts[i], len);
    w += len;
  }
  *w = '\0';
  return out;
}

// Accepts a folder owned by root or the effective user that neither group nor others may write to:
// mode 0755 passes, 0775 does not. It guards the places from which getBootInfo and
// kvix_create_handle load code.
bool trustedDirectory(const char* dir) {
  struct stat st;
  if (!dir || stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != 0 && st.st_uid != geteuid()) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace plov::boot

using namespace plov::boot;

extern "C" {

// "Install_XQPATH=" is 15 characters, so 16 also skips the leading "0"; the record as built
// therefore reads as empty.
const char* xq_get_install_xqpath(void) { return xq_install_xqpath_record + 16; }
const char* xq_get_default_options(void) { return xq_default_options_record + 20; }

void** setinstallpath(void* path) {
  xqInstall = path;
  return &xqInstall;
}

int bkset_env(const char* name, const char* value) {
  // The two extra bytes are for "=" and the terminator. Because name and value are copied, callers
  // may free or reuse their own buffers afterwards.
  const size_t n = std::strlen(name) + std::strlen(value) + 2;
  char* entry = static_cast<char*>(std::malloc(n));  // stays allocated: the environment keeps it
  if (!entry) return -1;
  std::snprintf(entry, n, "%s=%s", name, value);
  return putenv(entry);
}

int bkunset_env(const char* name) { return unsetenv(name); }

void bk_clear_option_environment(const XQStartupEnv* table) {
  for (const XQStartupEnv* row = table; row && row->option; ++row) bkunset_env(row->variable);
}

// "-set" consumes its name and value together, so a value that itself reads "-set" is not taken
// for an option. Unknown names are skipped with their values, and an incomplete option at the end
// stops the scan.
void bk_initialize_option_environment(int argc, char** argv, const XQStartupEnv* table) {
  for (int i = 0; i < argc;) {
    if (std::strcmp(argv[i], "-set") == 0) {
      if (i + 2 >= argc) return;
      for (const XQStartupEnv* row = table; row && row->option; ++row) {
        if (std::strcmp(row->option, argv[i + 1]) == 0) {
          bkset_env(row->variable, argv[i + 2]);
          break;
        }
      }
      i += 3;
    } else if (std::strcmp(argv[i], "-rtrace") == 0) {
      if (i + 1 >= argc) return;
      bkset_env("XQ_RTRACE_ON", argv[i + 1]);
      i += 2;
    } else {
      ++i;
    }
  }
}

// Collects the letters that follow the word "nopath" into a bit mask: "nopath ce" suppresses the
// command-line and post paths. The word and its letters must be in the same flag string, and
// unknown letters are ignored.
int bk_initial_pathstate(int flagCount, char** flags) {
  int result = 0;
  for (int f = 0; f < flagCount && flags; ++f) {
    const char* p = flags[f];
    while (p && *p) {
      while (blankOrTab(*p)) ++p;
      const char* word = p;
      while (*p && !blankOrTab(*p)) ++p;
      // The length test makes the word match whole, so neither "nopaths" nor "xnopath" counts.
      if (p - word != 6 || std::strncmp(word, "nopath", 6) != 0) continue;
      while (blankOrTab(*p)) ++p;
      for (; *p && !blankOrTab(*p); ++p) {
        switch (*p) {
          case 'c': result |= NOPATH_CMDLINE; break;
          case 'e': result |= NOPATH_POST; break;
          case 'i': result |= NOPATH_INSTALL; break;
          case 'p': result |= NOPATH_PRE; break;
          case 't': result |= NOPATH_KERNEL; break;
          default: break;
        }
      }
    }
  }
  return result;
}

void bk_initialize_default_options(XQBootPathState* ps) {
  // Must run after getBootInfo, which may fill defaultOptions; the patched record is used only
  // when that field is empty.
  const char* options = ps->defaultOptions && ps->defaultOptions[0] ? ps->defaultOptions : xq_get_default_options();
  if (options[0] == '0' || options[0] == '1') ++options;
  bkset_env("XQ_Default_Options", options);
}

void bk_unload_xq(void* image) {
  if (image) dlclose(image);
}

typedef void* (*KvixFn)(int);

void* kvix_create_handle(void) {
  char cwd[PATH_MAX];
  // The name "./kvix.so" contains a slash, so dlopen takes it from the current folder without a
  // library search. That is why the current folder is checked first.
  if (!getcwd(cwd, sizeof cwd) || !trustedDirectory(cwd)) return nullptr;
  void* lib = dlopen("./kvix.so", RTLD_LAZY);
  if (!lib) {
    const char* why = dlerror();
    std::printf("DLERROR: %s %s\n", "./kvix.so", why ? why : "");
    return nullptr;
  }
  auto kvix = reinterpret_cast<KvixFn>(dlsym(lib, "kvix"));
  if (!kvix) {
    dlclose(lib);
    return nullptr;
  }
  // The library stays open on this path because the returned object's functions are called later.
  return kvix(2);
}

void* bkis_connect(int argc, char** argv) {
  // Being static, the buffer stays valid after the function returns, and every call shares it.
  static char reply[1024];
  auto copyEnv = [](const char* name) -> char* {
    const char* v = std::getenv(name);
    return v ? strdup(v) : nullptr;
  };
  XQBootServiceRequest request{reply, reply, sizeof reply, copyEnv("XQREPL"), copyEnv("XQPP"),
                               std::getenv("XQMOUNT"), copyEnv("XQROOT"), copyEnv("SDSBOX")};
  void* service = kvix_create_handle();
  void* connection = nullptr;
  if (service) connection = slotFn<ServiceConnectFn>(service, SERVICE_CONNECT)(service, argc, argv, 0, &request);
  std::free(request.pp);
  std::free(request.repl);
  std::free(request.sandbox);
  request.pp = request.repl = request.sandbox = request.mount = nullptr;
  return connection;
}

// Expects a path state whose fields are all non-null. Returns 1 only with entry and image set in
// info; otherwise 0, with the reason in errorText.
int bk_find_xq(int argc, char** argv, XQBootInfo* info) {
  XQBootPathState* ps = info->paths;
  const bool n = notes();
  // This comes before the arguments are turned into variables further down; done later, it would
  // erase what "-set xqpath" had just stored.
  bk_clear_option_environment(xq_startup_clear_env_table);

  ServiceConnection service;
  const char* useService = std::getenv("WUSEIS");
  // The variable counts when it has three letters and starts with "y", such as "yes". Otherwise
  // the first two arguments must ask for the service.
  if ((useService && std::strlen(useService) == 3 && useService[0] == 'y') ||
      (argc >= 3 && std::strncmp(argv[1], "-set", 4) == 0 && std::strcmp(argv[2], "imgsrv") == 0))
    service.connection = bkis_connect(argc, argv);

  replaceField(ps->program, argc > 0 ? argv[0] : "");

  if (locateRoot(argc, argv, ps)) {
    const std::string root = ps->locatedRoot;
    if (isDirectory(root + "/zovexe")) {
      // For the root "/opt/z" this gives "/opt/z/zovexe:/opt/z/utilities/bin". A non-empty install
      // path from the boot-definition library still replaces it below.
      replaceField(ps->installPath, (root + "/zovexe:" + root + "/utilities/bin").c_str());
      if (n) std::printf("NOTE: ALT ZOVROOT [%s]\n", root.c_str());
    } else if (n) {
      std::printf("NOTE: ALT ZOVROOT [%s] Not Valid\n", root.c_str());
    }
  }

  {
    const std::string program = ps->program;
    const size_t slash = program.rfind('/');
    // A program name without a slash is looked up in the current folder. The located root is tried
    // only when the program's own folder gives no boot information.
    const std::string dir = slash == std::string::npos ? "." : program.substr(0, slash);
    if (!getBootInfo(dir.c_str(), ps) && ps->locatedRoot[0]) getBootInfo(ps->locatedRoot, ps);
  }

  bk_initialize_default_options(ps);
  // Must precede the getenv calls below, because "-set" values for the search paths, XQMKNAME and
  // XQDEBUG reach them through the environment.
  bk_initialize_option_environment(argc, argv, xq_startup_env_table);
  const int nopath = bk_initial_pathstate(info->flagCount, info->flags);

  // The record in the image is the last source, used when neither the located root nor the
  // boot-definition library supplied a path.
  if (!ps->installPath[0]) {
    const char* patched = xq_get_install_xqpath();
    if (patched[0] == '0') ++patched;
    replaceField(ps->installPath, patched);
    if (n) std::printf("NOTE: XQ Paths accessed from image [ %s]\n", ps->installPath);
  }

  replaceField(ps->kernelPath, envOrEmpty("XQPATH", NOPATH_KERNEL, nopath));
  replaceField(ps->cmdlinePath, envOrEmpty("CMDLINE_XQPATH", NOPATH_CMDLINE, nopath));
  replaceField(ps->prePath, envOrEmpty("PRE_XQPATH", NOPATH_PRE, nopath));
  replaceField(ps->postPath, envOrEmpty("POST_XQPATH", NOPATH_POST, nopath));
  // A borrowed pointer: installPath must not be replaced before the paths are joined. Suppressing
  // the install path leaves the stored field as it was.
  const char* install = (nopath & NOPATH_INSTALL) ? "" : ps->installPath;
  const char* xqmk = std::getenv("XQMK");
  const char* mkname = std::getenv("XQMKNAME");

  const char* image;
  // A name that does not fit with its terminator is not cut but ignored in favour of the default
  // image, and XQDEBUG is not consulted then either.
  if (mkname && std::strlen(mkname) < sizeof info->imageName) {
    image = mkname;
    info->kind = 2;
  } else if (mkname) {
    image = "xqmk.so";
    info->kind = 0;
  } else if (std::getenv("XQDEBUG")) {
    image = "xqmkd.so";
    info->kind = 1;
  } else {
    image = "xqmk.so";
    info->kind = 0;
  }
  std::snprintf(info->imageName, sizeof info->imageName, "%s", image);

  // The located root takes precedence over the one reported by the boot-definition library.
  const char* root = ps->locatedRoot[0] ? ps->locatedRoot : ps->reportedRoot;
  if (root[0]) {
    char text[2100];
    const int len = std::snprintf(text, sizeof text, "ZOVROOT=%s", root);
    // The buffer serves the note and the length test: "ZOVROOT=" takes 8 characters, so a root of
    // more than 2091 is not exported.
    if (len > 0 && static_cast<size_t>(len) < sizeof text) {
      bkset_env("ZOVROOT", root);
      if (n) std::printf("NOTE: PUTENV [%s]\n", text);
    }
  }

  // This order becomes the order of XQ_PATHLIST: the pre path first, then command line, XQPATH and
  // install path, and the post path last.
  const char* parts[] = {ps->prePath, ps->cmdlinePath, ps->kernelPath, install, ps->postPath};
  char* joined = joinPaths(parts, 5);
  if (!joined) {
    setError(info, "%s%s", "Cannot Allocate Memory for XQ_PATHLIST", "");
    return 0;
  }
  bkset_env("XQ_PATHLIST", joined);
  if (n) std::printf("NOTE: PUTENV [XQ_PATHLIST=%s]\n", joined);

  // 1: found and opened; -1: a candidate existed but failed; 0: none existed.
  int outcome = 0;
  // Returning true goes on to the next folder, false ends the search. The first existing candidate
  // decides: if it cannot be opened or lacks the entry, the search stops with an error and does
  // not fall through to a later folder.
  auto tryDirectory = [&](const char* dir, size_t len) -> bool {
    char candidate[PATH_BUF];
    if (len + 1 + std::strlen(info->imageName) >= sizeof candidate) return true;  // too long: skipped
    std::snprintf(candidate, sizeof candidate, "%.*s/%s", static_cast<int>(len), dir, info->imageName);
    // The service is told before the existence test, so it also hears of candidates that are not
    // there.
    tellService(service.connection, candidate);
    if (!exists(candidate)) return true;
    void* lib = dlopen(candidate, RTLD_LAZY);
    if (!lib) {
      const char* why = dlerror();
      setError(info, " Cannot dlopen [%s] : [%s]\n", info->imageName, why ? why : "<dlerror failed>");
      outcome = -1;
      return false;
    }
    auto entry = reinterpret_cast<XQBoot6Fn>(dlsym(lib, "xqBoot6"));
    if (!entry) {
      dlclose(lib);
      setError(info, " 'xqBoot'  Entry point missing : [%s]\n", info->imageName, "");
      outcome = -1;
      return false;
    }
    // The library stays open from here on, since entry points into it; whoever holds info->image
    // has to close it.
    info->entry = entry;
    info->image = lib;
    if (std::getenv("WHICHXQ")) std::printf("XQ: [%s]\n", candidate);
    outcome = 1;
    return false;
  };
  // Folders from XQMK come before the joined list. The list is searched only if none of them held
  // a candidate; a failed one (-1) is final.
  if (xqmk) eachDirectory(xqmk, tryDirectory);
  if (outcome == 0) eachDirectory(joined, tryDirectory);
  if (outcome == 0) {
    // The fixed text takes 23 characters and a terminator, which the 32 covers. Allocating to size
    // keeps a long path list whole, and the text then belongs to the caller, replacing the static
    // buffer in info.
    const size_t len = std::strlen(info->imageName) + std::strlen(joined) + 32;
    char* text = static_cast<char*>(std::malloc(len));
    if (text) {
      info->errorLen = std::snprintf(text, len, " Cannot Locate [%s] in [%s]", info->imageName, joined);
      info->errorText = text;
    } else {
      info->errorText = kCannotLocateNoMemory;
      info->errorLen = static_cast<int64_t>(std::strlen(kCannotLocateNoMemory));
    }
  }
  std::free(joined);
  return outcome == 1;
}

namespace {
// Every field starts as an allocated empty string, which lets the search test field[0] without a
// null check.
XQBootPathState* newPathState() {
  auto* ps = static_cast<XQBootPathState*>(std::calloc(1, sizeof(XQBootPathState)));
  if (!ps) return nullptr;
  for (char** field : {&ps->program, &ps->prePath, &ps->installPath, &ps->cmdlinePath, &ps->kernelPath,
                       &ps->postPath, &ps->defaultOptions, &ps->reportedRoot, &ps->locatedRoot}) {
    *field = copyText("");
    if (!*field) {
      std::free(ps);
      return nullptr;
    }
  }
  return ps;
}

// The field list must match the one in newPathState, since each field owns its text.
void freePathState(XQBootPathState* ps) {
  if (!ps) return;
  for (char* field : {ps->program, ps->prePath, ps->installPath, ps->cmdlinePath, ps->kernelPath, ps->postPath,
                      ps->defaultOptions, ps->reportedRoot, ps->locatedRoot})
    std::free(field);
  std::free(ps);
}

// errorLen holds the caller's capacity on entry and the copied length on return. With a capacity
// of 10, a text of 40 characters is cut to 9 plus the terminator.
void giveError(const char* text, int64_t len, char* error, int64_t* errorLen) {
  if (!error || !errorLen || *errorLen <= 0) return;
  const int64_t n = std::min<int64_t>(len, *errorLen - 1);
  std::memcpy(error, text, static_cast<size_t>(n));
  error[n] = '\0';
  *errorLen = n;
}

const XQBootInfo kBootInfoTemplate{};
}  // namespace

// On success the boot information passes to the kernel; on each failure it is freed here. The
// message buffer is static and shared by all calls, so the text is copied to the caller's buffer
// before returning.
XQHndlp xqBootOpt(int argc, char** argv, int flagCount, char** flags, char* error, int64_t* errorLen) {
  static char errorText[ERROR_BUF];
  XQBootInfo* info = new XQBootInfo(kBootInfoTemplate);
  errorText[0] = '\0';
  info->errorText = errorText;
  info->errorLen = errorLen ? static_cast<int64_t>(ERROR_BUF) : 0;
  info->paths = newPathState();
  if (!info->paths) {
    static const char text[] = "xqBoot Failure: Malloc Failure boot options";
    giveError(text, sizeof text - 1, error, errorLen);
    delete info;
    return nullptr;
  }
  info->flagCount = flagCount;
  info->flags = flags;
  if (!bk_find_xq(argc, argv, info)) {
    giveError(info->errorText, info->errorLen > 0 ? info->errorLen : static_cast<int64_t>(std::strlen(info->errorText)),
              error, errorLen);
    // The text may be the static buffer, the fixed out-of-memory text or an allocated one; only
    // the last is freed, and only after giveError has copied it.
    if (info->errorText != errorText && info->errorText != kCannotLocateNoMemory) std::free(info->errorText);
    freePathState(info->paths);
    delete info;
    return nullptr;
  }
  XQHndlp h = info->entry(argc, argv, error, errorLen, info, xqboot_handle_manager, flags, flagCount);
  if (!h) {
    // The image is closed first because its handle is stored in info, which is deleted below.
    bk_unload_xq(info->image);
    freePathState(info->paths);
    delete info;
    return nullptr;
  }
  return h;  // the kernel keeps the boot information and the path state
}

XQHndlp xqBoot(int argc, char** argv, char* error, int64_t* errorLen) {
  return xqBootOpt(argc, argv, 0, nullptr, error, errorLen);
}

// A handle installs itself, null releases one use. After A, B and two nulls the exported handle
// has been A, B, B and finally the one saved before A; surplus nulls do nothing.
int xqboot_handle_manager(XQHndlp h) {
  if (h) {
    if (g_useCount == 0) g_savedHandle = Exported_XQHandle;
    Exported_XQHandle = h;
    ++g_useCount;
  } else if (g_useCount > 0) {
    if (--g_useCount == 0) Exported_XQHandle = g_savedHandle;
  }
  return 0;
}

int xqDestroy(XQHndlp h) {
  if (!h) return 0;
  void* image = nullptr;
  // The kernel hands back its image through the last argument. Closing waits until shutdown has
  // returned, because that code lies in the image; without a shutdown service image stays null and
  // nothing is closed.
  if (auto shutdown = service<ShutdownFn>(h, K_SHUTDOWN)) shutdown(h, xqboot_handle_manager, &image);
  bk_unload_xq(image);
  return 0;
}

}  // extern "C"
