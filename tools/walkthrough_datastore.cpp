// Walkthrough of datastores: the sample datastore printed by a walk, written
// as Ion text, and that text read into a new datastore printed again.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "../xqnested/src/datastore.h"
#include "walkthrough.h"
#include "xqk/host.h"

namespace {

// Counts mismatches from both show calls in printed and those in runDatastore, which is why it
// lives outside the functions; runDatastore zeroes it on entry.
int failures = 0;

void show(const char* step, const std::string& got, const std::string& expected) {
  if (!showStep(step, got, expected)) ++failures;
}

// Walks the datastore with printNode into the journal; the lines written.
std::vector<std::string> printed(Datastore* ds, XQJnl* jnl, const std::string& jnlName) {
  // Captured lines pile up across walks, so they are dropped first; otherwise the second call
  // would return the first walk's lines too and the final comparison would fail.
  xqk::clearCaptures();
  show("traverseDatastore with printNode",
       statusHex(ds->ops->traverseDatastore(ds, nullptr, ds->ops->printNode, nullptr, nullptr, jnl)), statusHex(0));
  std::vector<std::string> lines;
  // The capture holds lines by journal name, so only those of the journal made for this
  // walkthrough are kept, in the order they were written.
  for (const auto& l : xqk::journalLines())
    if (l.journal == jnlName) {
      std::printf("    %s\n", l.text.c_str());
      lines.push_back(l.text);
    }
  return lines;
}

int runDatastore(XQHndlp h) {
  failures = 0;
  const std::u32string name = U"xqnested";
  auto* ext = loadExtension<NestedExt>(h, name);
  if (!ext) {
    std::printf("  xqnested did not load\n");
    return 1;
  }
  const std::string jnlName = "datastore walkthrough";
  XQJnl* jnl = xq::service<xq::JnlCreateFn>(h, xq::K_JNL_CREATE)(h, &jnlParms, nullptr, jnlName.c_str());
  Datastore* sample = ext->ops->sampleDatastore(ext, jnl);
  show("sampleDatastore", sample ? "a datastore" : "null", "a datastore");
  if (!sample) {
    xq::destroyObject(jnl);
    xq::destroyObject(ext);
    return 1;
  }
  const std::vector<std::string> first = printed(sample, jnl, jnlName);
  show("lines printed", std::to_string(first.size()), "7");

  // The pool is handed to serializeDatastore for the text and is destroyed only after the reader
  // over that text is closed.
  XQPool* pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "walkthrough");
  BYTE* text = nullptr;
  uint64_t length = 0;
  show("serializeDatastore", statusHex(sample->ops->serializeDatastore(sample, pool, &text, &length, jnl)),
       statusHex(0));
  // The text is taken by its length, not up to a terminator. This copy serves the printing alone;
  // the reader below gets the original buffer.
  const std::string ion(reinterpret_cast<char*>(text), length);
  // When no newline is left, find gives npos and min turns it into the size, so a last line
  // without a newline is printed too. For "a\nb" the ends are 1 and 3, and at becomes 4, past the
  // size of 3, which stops the loop.
  for (size_t at = 0; at <= ion.size();) {
    const size_t end = std::min(ion.find('\n', at), ion.size());
    std::printf("    %s\n", ion.substr(at, end - at).c_str());
    at = end + 1;
  }

  Datastore* copy = nullptr;
  show("createDatastore", statusHex(ext->ops->createDatastore(ext, &copy, nullptr, jnl)), statusHex(0));
  hREADER reader = nullptr;
  ext->ops->openBufferReader(ext, text, int32_t(length), &reader);
  show("parseDatastore", statusHex(copy->ops->parseDatastore(copy, reader, jnl)), statusHex(0));
  ext->ops->closeReader(ext, reader);
  const std::vector<std::string> second = printed(copy, jnl, jnlName);
  // Comparing the whole vectors checks the number of lines, their order and their text at once.
  show("the same lines again", second == first ? "the same" : "different", "the same");

  // The datastores go first, through their own destroy, while the extension that made them is
  // still loaded; the extension goes last.
  copy->destroy(copy);
  sample->destroy(sample);
  xq::destroyObject(pool);
  xq::destroyObject(jnl);
  xq::destroyObject(ext);
  return failures;
}

}  // namespace

XQ_WALKTHROUGH("Nested data store: the sample datastore printed, written as Ion and read back", runDatastore, 61);
