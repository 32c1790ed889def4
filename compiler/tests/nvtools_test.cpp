// The CUDA back end through the fake nvcc: instances and their settings, the
// argument vector, failures and the temporary directory.
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <functional>

#include "nvtools_fixture.h"

namespace xqtest {
namespace {

// The two paths the back end falls back on when a setting is absent. Their lengths give the sizes
// checked below: the first has 24 characters, so 24 * 4 = 96 bytes as XQChar text without a
// terminator; the second has 34, so 35 bytes as narrow text with its terminator. Changing either
// path means changing those numbers.
const std::string kDefaultNvcc = "/usr/local/cuda/bin/nvcc";
const std::string kDefaultCudart = "/usr/local/cuda/lib64/libcudart.so";

// Returns the raw bytes of a stored setting, so a caller must convert XQChar text itself, with
// size / 4 as its length. The name's length is passed in characters, not bytes. A nonzero status
// of any kind becomes "<absent>", and size then says nothing about a value.
std::string readSetting(const std::string& name, int32_t type, size_t* size) {
  const std::u32string n = u32(name);
  XQHndlp k = xqk::handle();
  std::string buf(8192, '\0');
  *size = buf.size();
  if (xq::service<xq::NameValueGetFn>(k, xq::K_NAME_VALUE_GET)(k, reinterpret_cast<const XQChar*>(n.data()),
                                                               static_cast<int64_t>(n.size()), type, buf.data(),
                                                               size) != 0)
    return "<absent>";
  return buf.substr(0, *size);
}

// Each row clears both settings, presets some of them and decides which default files appear to
// exist, then checks whether an instance is made and what was stored. The rows also pin the order
// of the search: nvcc comes first, so with no runtime file the nvcc path is already stored when
// the instance fails, while with no nvcc file the runtime is not stored even though it exists.
TEST_F(NvToolsTest, InstancesFindOrStoreTheToolkitSettings) {
  // Load the back end with both settings given, then steer its file tests.
  ASSERT_NE(cuda(), nullptr);
  // The preset columns say which settings exist beforehand, the file columns which default paths
  // are found, and the last three what must follow. A stored column is true only where the back
  // end itself had to write the setting, so a preset one counts as not stored.
  struct Row {
    const char* what;
    bool nvccPreset, cudartPreset, nvccFile, cudartFile;
    bool made, nvccStored, cudartStored;
  } rows[] = {
      {"both preset, no files", true, true, false, false, true, false, false},
      {"nothing preset, both files", false, false, true, true, true, true, true},
      {"nvcc preset, runtime file", true, false, false, true, true, false, true},
      {"runtime preset, nvcc file", false, true, true, false, true, true, false},
      {"nothing preset, no nvcc file", false, false, false, true, false, false, false},
      {"nothing preset, no runtime file", false, false, true, false, false, true, false},
      {"nvcc preset, no runtime file", true, false, true, false, false, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    xqk::clearOption("CUDA.NVCC");
    xqk::clearOption("CUDA.LIBCUDART");
    if (r.nvccPreset) xqk::setOptionText("CUDA.NVCC", XQNVT_FAKE_NVCC);
    if (r.cudartPreset) setCudart("/elsewhere/libcudart.so");
    // The fake keeps plain pointers here; they stay valid because the two path constants live as
    // long as the program. Null means nothing is reported missing in that slot.
    ioe()->reportMissing[0] = r.nvccFile ? nullptr : kDefaultNvcc.c_str();
    ioe()->reportMissing[1] = r.cudartFile ? nullptr : kDefaultCudart.c_str();
    xqk::clearCaptures();
    // Taken before the instance is asked for, so that a failed attempt can be shown to give back
    // every pool it made.
    const size_t pools = xqk::livePools();
    xqimc_compiler* c = choose(XQIMC_TYPE_CUDA);
    EXPECT_EQ(c != nullptr, r.made);
    if (c) {
      EXPECT_EQ(c->getOption(c, XQIMC_ID65), 1);
    }
    if (!c) {
      EXPECT_EQ(xqk::livePools(), pools);
    }
    // The message must appear exactly when no instance is made, so a needless warning on success
    // fails the row too.
    EXPECT_EQ(journalText().find("Could not find cuda installation") != std::string::npos, !r.made);
    size_t size = 0;
    const std::string nvcc = readSetting("CUDA.NVCC", xq::NV_TEXT, &size);
    if (r.nvccStored) {
      EXPECT_EQ(size, 96u);
      EXPECT_EQ(utf8(reinterpret_cast<const XQChar*>(nvcc.data()), size / 4), kDefaultNvcc);
    } else if (!r.nvccPreset) {
      // A setting neither preset nor found must stay absent. When it was preset, nothing is
      // compared here.
      EXPECT_EQ(nvcc, "<absent>");
    }
    const std::string cudart = readSetting("CUDA.LIBCUDART", xq::NV_POINTER, &size);
    if (r.cudartStored) {
      EXPECT_EQ(size, 35u);
      // The runtime path is stored as a pointer-type setting whose bytes include the terminating
      // zero, unlike the nvcc text above.
      EXPECT_EQ(cudart, kDefaultCudart + std::string(1, '\0'));
    } else if (!r.cudartPreset) {
      EXPECT_EQ(cudart, "<absent>");
    }
  }
  // Clears both slots so that no default path goes on being reported missing after the last row.
  ioe()->reportMissing[0] = ioe()->reportMissing[1] = nullptr;
}

// Calls the back end's own chooseInstance, so the refusal of the other types is shown to come from
// the back end itself. An accepted instance belongs to this loop and is destroyed in it.
TEST_F(NvToolsTest, ServesTypesZeroAndFourOnly) {
  ASSERT_NE(cuda(), nullptr);
  xqimc_extension_private* be = &record()->base;
  for (int32_t type : {XQIMC_TYPE_DEFAULT, XQIMC_TYPE_CUDA, XQIMC_TYPE_CLANG, XQIMC_TYPE_CG}) {
    SCOPED_TRACE(type);
    xqimc_compiler* c = be->chooseInstance(be, &parms, type);
    EXPECT_EQ(c != nullptr, type == XQIMC_TYPE_DEFAULT || type == XQIMC_TYPE_CUDA);
    if (c) {
      EXPECT_EQ(priv(c)->options.slot[XQIMC_OPT_SLOT3], 1);
      c->destroy(c);
    }
  }
}

// The arguments that directly follow the program name in every compile, in this order; the
// comparison below is exact, so the order matters.
const std::vector<std::string> kFront = {"-Xcompiler", "-fPIC", "-std=c++11", "-m64", "-D__CUDA__"};

// Builds the whole expected argument vector for each row and compares it entry by entry. Levels
// above O0 all give -O1, as the O3 row shows, and O0 gives no flag. With architecture 0 the fake's
// list decides: of 110, 103, 90 and 100 the result is 90, the smallest as a number, though it is
// neither the first entry nor the first in text order.
TEST_F(NvToolsTest, CommandLineFollowsTheOptions) {
  struct Row {
    const char* what;
    std::function<void(xqimc_compiler*)> set;
    std::vector<std::string> middle;  // between the fixed front and the architecture
    std::string arch;
  } rows[] = {
      {"plain", [](xqimc_compiler*) {}, {}, "sm_75"},
      {"VERBOSE", [](xqimc_compiler* c) { c->setOptionString(c, "VERBOSE"); }, {"--verbose"}, "sm_75"},
      {"O0", [](xqimc_compiler* c) { c->setOptionString(c, "O0"); }, {}, "sm_75"},
      {"O1", [](xqimc_compiler* c) { c->setOptionString(c, "O1"); }, {"-O1"}, "sm_75"},
      {"O3", [](xqimc_compiler* c) { c->setOptionString(c, "O3"); }, {"-O1"}, "sm_75"},
      {"DEBUG", [](xqimc_compiler* c) { c->setOptionString(c, "DEBUG"); }, {"-g", "-G"}, "sm_75"},
      {"all", [](xqimc_compiler* c) { c->setOptionString(c, "VERBOSE O1 DEBUG"); },
       {"--verbose", "-O1", "-g", "-G"}, "sm_75"},
      {"arch 86", [](xqimc_compiler* c) { c->setOption(c, XQIMC_GPUARCH, 86); }, {}, "sm_86"},
      // The fake lists compute_110, compute_103, compute_90, compute_100.
      {"arch from the list", [](xqimc_compiler* c) { c->setOption(c, XQIMC_GPUARCH, 0); }, {}, "sm_90"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Removes the record of earlier runs, so that compileRun below answers for this row's compile.
    unlink(argsFile.c_str());
    xqimc_compiler* c = cuda();
    r.set(c);
    xqk::clearCaptures();
    xqimc_codestream* s = compile(c, &parms, "unit");
    ASSERT_NE(s, nullptr) << journalText();
    const std::vector<std::string> argv = compileRun();
    std::vector<std::string> want = {XQNVT_FAKE_NVCC};
    want.insert(want.end(), kFront.begin(), kFront.end());
    want.insert(want.end(), r.middle.begin(), r.middle.end());
    for (const char* a : {"--gpu-architecture=", "-shared", "-Xlinker", "-Bsymbolic", "-o"}) want.push_back(a);
    // Five strings were just appended, so the fifth from the end is "--gpu-architecture=" and
    // receives the row's value. For the plain row the vector has 1 + 5 + 0 + 5 = 11 entries and
    // this is index 6.
    want[want.size() - 5] += r.arch;
    // The two further entries are the library and the source, whose names are generated, so they
    // are checked by their form below. The plain row therefore has 13 arguments. This must be an
    // ASSERT, since the iterators and indexes that follow rely on the length.
    ASSERT_EQ(argv.size(), want.size() + 2);
    EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.end() - 2), want);
    const fs::path lib = argv[argv.size() - 2], src = argv.back();
    EXPECT_EQ(lib.extension(), ".so");
    EXPECT_EQ(src.extension(), ".cu");
    // Library and source share one stem and one directory, so either path can be derived from the
    // other.
    EXPECT_EQ(lib.stem(), src.stem());
    // The files sit in a directory of their own, exactly one level below the temporary directory.
    EXPECT_EQ(lib.parent_path().parent_path(), fs::path(tmp));
    EXPECT_EQ(lib.parent_path().filename().string().rfind("xqimc-", 0), 0u);
    EXPECT_EQ(lib.filename().string().rfind("unit_", 0), 0u);
    // The line is shown at severity 0, to the journal and the sink.
    EXPECT_NE(sink.received.find("--gpu-architecture=" + r.arch), std::string::npos);
    s->destroy(s);
  }
  // The list is asked once per back end.
  int queries = 0;
  // A list query has just two entries, the program and the flag, which tells it apart from a
  // compile.
  for (const auto& run : runs()) queries += run.size() == 2 && run[1] == "--list-gpu-arch";
  EXPECT_LE(queries, 1);
}

// When the query for the list fails, the compile does not: it goes on with sm_35.
TEST_F(NvToolsTest, DefaultArchitectureWithoutAListIsSm35) {
  setenv("FAKE_NVCC_ARCH_EXIT", "1", 1);
  xqimc_compiler* c = cuda(0);
  xqimc_codestream* s = compile(c, &parms, nullptr);
  ASSERT_NE(s, nullptr);
  const std::vector<std::string> argv = compileRun();
  EXPECT_NE(std::find(argv.begin(), argv.end(), "--gpu-architecture=sm_35"), argv.end());
  // A null base name gives names beginning "xqimc_".
  EXPECT_EQ(fs::path(argv.back()).filename().string().rfind("xqimc_", 0), 0u);
  s->destroy(s);
}

// Puts blanks, quotes, a semicolon, a line feed and command substitutions into the directory, the
// program name and the base name. A shell that read any of them would split the arguments or
// create a file named pwned. The base name has no slash, because a name with one is refused before
// nvcc is run.
TEST_F(NvToolsTest, HostilePathsAndNamesStayOneArgument) {
  const std::string dir = work + "/a b \"q\" 'x' ;$(touch pwned)\n`touch pwned` dir";
  fs::create_directory(dir);
  const std::string nvcc = dir + "/nvcc; touch pwned";
  fs::copy_file(XQNVT_FAKE_NVCC, nvcc);
  fs::permissions(nvcc, fs::perms::owner_all);
  xqk::setOptionText("CUDA.NVCC", nvcc);
  const char* name = "u n\"it;$(touch pwned)\n'q'\\";
  xqimc_compiler* c = cuda();
  xqimc_codestream* s = compile(c, &parms, name);
  ASSERT_NE(s, nullptr) << journalText();
  const std::vector<std::string> argv = compileRun();
  ASSERT_FALSE(argv.empty());
  // Equality shows that the path arrived whole, without being split or having its quotes removed.
  EXPECT_EQ(argv[0], nvcc);
  EXPECT_EQ(fs::path(argv.back()).filename().string().rfind(std::string(name) + "_", 0), 0u);
  s->destroy(s);
  // A stray command would leave its file in whatever directory it ran in, so each likely one is
  // searched.
  for (const std::string& where : {work, dir, tmp, fs::current_path().string(), std::string("/tmp")})
    EXPECT_FALSE(fs::exists(where + "/pwned")) << where;
}

// A name with a slash, and the names "." and "..", are refused with one journal line. The refusal
// comes before any work: the argument record does not exist and the temporary directory has no
// entries.
TEST_F(NvToolsTest, BaseNamesThatAreNotAComponentAreRefused) {
  for (const char* name : {"a/b", "/etc/x", ".", "..", "../up"}) {
    SCOPED_TRACE(name);
    xqk::clearCaptures();
    xqimc_compiler* c = cuda();
    EXPECT_EQ(compile(c, &parms, name), nullptr);
    EXPECT_EQ(linesWith(XQIMC_BAD_FILE_NAME).size(), 1u);
    // The source is emptied on a refusal too, so the next compile does not start with leftover
    // text.
    EXPECT_EQ(c->getSourceLen(c), 0);
  }
  EXPECT_FALSE(fs::exists(argsFile));
  EXPECT_TRUE(entries(tmp).empty());
}

// The instance is still made, because the setting exists and no default is searched for; the
// failure comes only when the compile reads the value. The journal then gets the specific message
// and one general compile failure.
TEST_F(NvToolsTest, AnUnreadableNvccSettingFailsTheCompile) {
  xqk::setOptionText("CUDA.NVCC", "/" + std::string(1100, 'n'));  // 4404 bytes of XQChar text
  xqimc_compiler* c = cuda();
  xqk::clearCaptures();
  EXPECT_EQ(compile(c, &parms, "unit"), nullptr);
  EXPECT_NE(journalText().find("Could not find the nvcc in the named respository"), std::string::npos);
  EXPECT_EQ(linesWith(XQIMC_COMPILE_FAILED).size(), 1u);
  EXPECT_TRUE(entries(tmp).empty());
}

// Each row makes a compile fail at a different stage, then checks one journal line with the
// expected status, an emptied source, an unchanged prologue, kept macros, no temporary files and
// no process left. The garbage library is the one row where nvcc itself succeeds, so its status is
// a load failure. Output of 9999 bytes fails although nvcc is not told to exit with an error.
TEST_F(NvToolsTest, FailuresLeaveNoStreamNoDirectoryAndNoProcess) {
  struct Row {
    const char* what;
    std::function<void()> set;
    XQStatus status;
  } rows[] = {
      {"exit code 1",
       [] {
         setenv("FAKE_NVCC_EXIT", "1", 1);
         setenv("FAKE_NVCC_OUTPUT", "unit.cu(1): error: first\nsecond line\n", 1);
         setenv("FAKE_NVCC_STDERR", "1", 1);
       },
       XQIMC_COMPILE_FAILED},
      // More output than the buffer, while the program goes on writing.
      {"output past the buffer", [] { setenv("FAKE_NVCC_BYTES", "1000000", 1); }, XQIMC_COMPILE_FAILED},
      {"output of 9999 bytes", [] { setenv("FAKE_NVCC_BYTES", "9999", 1); }, XQIMC_COMPILE_FAILED},
      {"no program", [this] { xqk::setOptionText("CUDA.NVCC", work + "/no-such-nvcc"); }, XQIMC_COMPILE_FAILED},
      {"garbage library", [] { setenv("FAKE_NVCC_LIBRARY", "garbage", 1); }, XQIMC_LOAD_FAILED},
  };
  const std::string pidFile = work + "/pid";
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Environment variables and options outlive a row. They are put back to a working state first
    // and the row's change is applied last; in the other order the reset would undo it.
    for (const char* v : {"FAKE_NVCC_EXIT", "FAKE_NVCC_OUTPUT", "FAKE_NVCC_STDERR", "FAKE_NVCC_BYTES"}) unsetenv(v);
    setenv("FAKE_NVCC_LIBRARY", XQNVT_FAKE_UNIT, 1);
    setenv("FAKE_NVCC_PID", pidFile.c_str(), 1);
    xqk::setOptionText("CUDA.NVCC", XQNVT_FAKE_NVCC);
    unlink(pidFile.c_str());
    r.set();
    xqimc_compiler* c = cuda();
    // Gives the compiler some state of its own, to show that a failed compile drops the source but
    // not the macros.
    c->defineMacro(c, "KEPT=1");
    const int64_t prologue = static_cast<int64_t>(priv(c)->prologue->size());
    xqk::clearCaptures();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(compile(c, &parms, "unit"), nullptr);
    // Catches a compile that stops reading but still waits for a program that is blocked on its
    // writes.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(linesWith(r.status).size(), 1u) << journalText();
    EXPECT_EQ(c->getSourceLen(c), 0);
    EXPECT_EQ(static_cast<int64_t>(priv(c)->prologue->size()), prologue);
    EXPECT_NE(priv(c)->macros->find("KEPT"), std::string::npos);
    EXPECT_TRUE(entries(tmp).empty());
    std::ifstream in(pidFile);
    pid_t pid = 0;
    // In the row without a program nothing runs, so no pid file exists, the read fails and the
    // check is skipped.
    if (in >> pid) {
      EXPECT_TRUE(processGone(pid));
    }
  }
}

// A compile has a deadline (CUDA.COMPILE_TIMEOUT, in seconds): a wrapper
// that leaves a child holding the output open, or an nvcc that never ends,
// is ended with its process group when it passes, and the compile fails.
TEST_F(NvToolsTest, ACompileEndsAtItsDeadline) {
  // Each row sets one variable that keeps the compile from ending by itself: a child that outlives
  // nvcc, or nvcc itself.
  struct Row {
    const char* what;
    const char* variable;
    const char* value;
  } rows[] = {
      {"a child holds the output", "FAKE_NVCC_LINGER", "60"},
      {"nvcc never ends", "FAKE_NVCC_HANG", "1"},
  };
  // One second, the smallest step of this option, keeps the test short.
  xqk::setOptionInt("CUDA.COMPILE_TIMEOUT", 1);
  const std::string pidFile = work + "/pid", childFile = work + "/child";
  setenv("FAKE_NVCC_PID", pidFile.c_str(), 1);
  setenv("FAKE_NVCC_CHILD_PID", childFile.c_str(), 1);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    unlink(pidFile.c_str());
    unlink(childFile.c_str());
    // Both are cleared so that the row's own variable is the only cause of the delay.
    unsetenv("FAKE_NVCC_LINGER");
    unsetenv("FAKE_NVCC_HANG");
    setenv(r.variable, r.value, 1);
    xqimc_compiler* c = cuda();
    xqk::clearCaptures();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(compile(c, &parms, "unit"), nullptr);
    const auto took = std::chrono::steady_clock::now() - start;
    // The lower bound leaves 100 ms of tolerance below the one-second deadline and shows that the
    // compile did wait. The upper bound is far under the child's 60 seconds, so simply waiting for
    // the child to finish would fail.
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::seconds(20));
    EXPECT_EQ(linesWith(XQIMC_COMPILE_FAILED).size(), 1u) << journalText();
    EXPECT_NE(journalText().find("nvcc did not end within the compile's time limit"), std::string::npos);
    EXPECT_EQ(c->getSourceLen(c), 0);
    EXPECT_TRUE(entries(tmp).empty());
    // Both the program and its child must be gone, since ending nvcc alone would leave the child
    // running. A file that was not written is skipped.
    for (const std::string& file : {pidFile, childFile}) {
      std::ifstream in(file);
      pid_t pid = 0;
      if (in >> pid) {
        EXPECT_TRUE(processGone(pid)) << file;
      }
    }
  }
}

// The output buffer holds 9999 bytes of output at most: one byte under
// that the compile still succeeds and every byte reaches the journal.
TEST_F(NvToolsTest, OutputJustUnderTheLimitIsKept) {
  setenv("FAKE_NVCC_BYTES", "9998", 1);
  xqimc_compiler* c = cuda();
  xqk::clearCaptures();
  xqimc_codestream* s = compile(c, &parms, "unit");
  ASSERT_NE(s, nullptr) << journalText();
  // Adds up the journal lines without their six-character prefix "nvcc: ". Line feeds are not part
  // of a journal line, so the sum matches only for output without them.
  size_t outputBytes = 0;
  for (const xqk::JournalLine& l : xqk::journalLines())
    if (l.text.rfind("nvcc: ", 0) == 0) outputBytes += l.text.size() - 6;
  EXPECT_EQ(outputBytes, 9998u);
  s->destroy(s);
}

// Output is split at line feeds and each line gets the prefix; the last one is reported although
// no line feed ends it. The nonzero exit code still fails the compile.
TEST_F(NvToolsTest, OutputLinesReachTheJournalAtSeverityTwo) {
  setenv("FAKE_NVCC_EXIT", "2", 1);
  setenv("FAKE_NVCC_OUTPUT", "warning one\nerror two", 1);
  xqimc_compiler* c = cuda();
  xqk::clearCaptures();
  EXPECT_EQ(compile(c, &parms, "unit"), nullptr);
  std::vector<std::string> lines;
  for (const xqk::JournalLine& l : xqk::journalLines())
    if (l.text.rfind("nvcc: ", 0) == 0) {
      lines.push_back(l.text);
      EXPECT_EQ(l.severity, 2);
    }
  EXPECT_EQ(lines, (std::vector<std::string>{"nvcc: warning one", "nvcc: error two"}));
  EXPECT_EQ(linesWith(XQS_UNAVAILABLE).size(), 0u);
}

// With no parameter block the output goes to a journal the run opens for itself, which is not
// configured because there is no sink to attach.
TEST_F(NvToolsTest, WithoutAParameterBlockTheRunHasItsOwnJournal) {
  xqimc_compiler* c = cuda();
  setenv("FAKE_NVCC_OUTPUT", "note\n", 1);
  xqk::clearCaptures();
  xqimc_codestream* s = compile(c, nullptr, "unit");
  ASSERT_NE(s, nullptr);
  bool seen = false;
  for (const xqk::JournalLine& l : xqk::journalLines()) seen |= l.journal == "cuda clang jnl" && l.text == "nvcc: note";
  EXPECT_TRUE(seen) << journalText();
  EXPECT_EQ(count(xqk::callLog(), "jnl.config cuda clang jnl"), 0);
  // Looking up an unknown function must also work when there is no block, and so no journal or
  // sink of the caller's, to report it to.
  EXPECT_EQ(s->getFunctionAddress(s, "nothing"), nullptr);
  s->destroy(s);

  // A block with a sink and no journal: the run's journal is configured for it.
  xqimcCompilerParms sinkOnly{};
  sinkOnly.sink = &sink;
  s = compile(c, &sinkOnly, "unit");
  ASSERT_NE(s, nullptr);
  // The call log was not cleared since the first compile, where the count was 0, so this one entry
  // comes from the second.
  EXPECT_EQ(count(xqk::callLog(), "jnl.config cuda clang jnl"), 1);
  s->destroy(s);
}

// Calls a function found in the loaded library to prove that the address is real, then checks the
// failing lookup and the unsupported module query. The call comes before the stream is destroyed,
// because the address belongs to the library the stream loaded.
TEST_F(NvToolsTest, CodeStreamLooksUpFunctionsOfTheLoadedLibrary) {
  xqk::addMessage(XQIMC_NO_FUNCTION, "function %hs not found");
  xqimc_compiler* c = cuda();
  xqimc_codestream* s = compile(c, &parms, "unit");
  ASSERT_NE(s, nullptr);
  auto answer = reinterpret_cast<int (*)()>(s->getFunctionAddress(s, "answer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  xqk::clearCaptures();
  EXPECT_EQ(s->getFunctionAddress(s, "missing_fn"), nullptr);
  const auto lines = linesWith(XQIMC_NO_FUNCTION);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].text.find("missing_fn"), std::string::npos);
  // The variable's own address serves as a marker that is not null. With -1 in size it shows that
  // a refused getModule leaves both outputs untouched.
  void* module = &module;
  int64_t size = -1;
  EXPECT_EQ(s->getModule(s, &module, &size), XQIMC_NOT_SUPPORTED);
  EXPECT_EQ(module, static_cast<void*>(&module));
  EXPECT_EQ(size, -1);
  EXPECT_EQ(s->getMemoryUsed(s), 0);
  s->destroy(s);
}

TEST_F(NvToolsTest, TemporaryDirectoryIsPrivateAndRemoved) {
  // SAVETEMPS keeps it, private, with the source and the library.
  xqimc_compiler* c = cuda();
  c->setOptionString(c, "SAVETEMPS");
  xqimc_codestream* s = compile(c, &parms, "unit");
  ASSERT_NE(s, nullptr);
  // The library is the last argument but one, after -o; the source comes last.
  fs::path lib = compileRun()[compileRun().size() - 2];
  // The stream is destroyed before the checks, because that is when the directory would otherwise
  // be removed.
  s->destroy(s);
  struct stat st{};
  ASSERT_EQ(stat(lib.parent_path().c_str(), &st), 0);
  // Only the owner may read, write or enter the directory.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::exists(lib));
  EXPECT_TRUE(fs::exists(fs::path(lib).replace_extension(".cu")));
  // SAVETEMPS leaves the directory behind, so the test has to remove it.
  fs::remove_all(lib.parent_path());

  // Without it the directory goes, and a link placed inside is not followed.
  const std::string mine = work + "/mine";
  fs::create_directory(mine);
  std::ofstream(mine + "/keep") << "kept";
  c = cuda();
  s = compile(c, &parms, "unit");
  ASSERT_NE(s, nullptr);
  lib = compileRun()[compileRun().size() - 2];
  // The link is added after the compile and before destroy, so the removal meets it. Removal must
  // delete the link alone; following it would delete the file "keep" in the directory it points
  // to.
  fs::create_directory_symlink(mine, lib.parent_path() / "link");
  s->destroy(s);
  EXPECT_FALSE(fs::exists(lib.parent_path()));
  EXPECT_TRUE(fs::exists(mine + "/keep"));
}

// TMPDIR names a directory that does not exist, and the compile then uses /tmp instead of failing.
// The directory made there lasts until the stream is destroyed.
TEST_F(NvToolsTest, AMissingTemporaryDirectoryFallsBackToSlashTmp) {
  setenv("TMPDIR", (work + "/absent").c_str(), 1);
  xqimc_compiler* c = cuda();
  xqimc_codestream* s = compile(c, &parms, "unit");
  ASSERT_NE(s, nullptr);
  const fs::path dir = fs::path(compileRun().back()).parent_path();
  EXPECT_EQ(dir.parent_path(), fs::path("/tmp"));
  EXPECT_TRUE(fs::exists(dir));
  s->destroy(s);
  EXPECT_FALSE(fs::exists(dir));
}

}  // namespace
}  // namespace xqtest
