// Walkthrough of subset schemas: the sample schema printed by a walk, and the
// same schema read from its Ion form and printed again.
#include <cstdio>
#include <string>
#include <vector>

#include "../xqnested/src/subset_schema.h"
#include "walkthrough.h"
#include "xqk/host.h"

namespace {

// Walks two schemas, one built by the extension and one parsed from kSampleIon, and compares the
// lines that the walks leave in a journal. runSchema creates that journal and passes its name to
// printSchema, which picks out the lines by this name, so both must agree. Mismatches are counted
// here by show, from runSchema as well as from printSchema. The schemas depend on the extension
// and the journal, so they are destroyed before these two.
int failures = 0;

void show(const char* step, const std::string& got, const std::string& expected) {
  if (!showStep(step, got, expected)) ++failures;
}

// The lines of a walk with printType, written to the journal and shown.
std::vector<std::string> printSchema(SubsetSchema* s, XQJnl* jnl, const std::string& jnlName) {
  // The captured lines are shared by the whole process. Without clearing them the second walk
  // would return the first walk's lines as well, and the comparison in runSchema would fail.
  xqk::clearCaptures();
  show("traverseSubsetSchema with printType",
       statusHex(s->ops->traverseSubsetSchema(s, nullptr, s->ops->printType, nullptr, nullptr, jnl)), statusHex(0));
  std::vector<std::string> lines;
  // Other journals may have written in the meantime, so just the lines of the walk's own journal
  // are taken.
  for (const auto& l : xqk::journalLines())
    if (l.journal == jnlName) {
      std::printf("    %s\n", l.text.c_str());
      lines.push_back(l.text);
    }
  return lines;
}

// These types must match those of sampleSubsetSchema, down to what printType writes for them, or
// the last step reports a difference. The closing newline is needed by the printing loop in
// runSchema.
const char kSampleIon[] =
    "SCHEMA\n"
    "shape::{t: STRUCT, m: {color: STRING, fill: STRING, line_width: FLOAT32}}\n"
    "rectangle::{t: STRUCT, m: {shape: shape, side1: INT32, side2: INT64}}\n"
    "circle::{t: STRUCT, m: {shape: shape, radius: FLOAT64}}\n"
    "my_circle::circle\n";

int runSchema(XQHndlp h) {
  // The counter outlives a run, so it starts again from zero.
  failures = 0;
  const std::u32string name = U"xqnested";
  auto* ext = loadExtension<NestedExt>(h, name);
  if (!ext) {
    std::printf("  xqnested did not load\n");
    return 1;
  }
  const std::string jnlName = "schema walkthrough";
  XQJnl* jnl = xq::service<xq::JnlCreateFn>(h, xq::K_JNL_CREATE)(h, &jnlParms, nullptr, jnlName.c_str());
  SubsetSchema* sample = ext->ops->sampleSubsetSchema(ext, jnl);
  show("sampleSubsetSchema", sample ? "a schema" : "null", "a schema");
  SubsetSchema* parsed = nullptr;
  show("createSubsetSchema", statusHex(ext->ops->createSubsetSchema(ext, &parsed, nullptr, jnl)), statusHex(0));
  if (sample && parsed) {
    const std::vector<std::string> first = printSchema(sample, jnl, jnlName);
    // The count guards the later comparison, since two empty walks would also be equal.
    show("lines printed", std::to_string(first.size()), "23");
    std::string text = kSampleIon;
    // The last line ends in a newline too, so find succeeds on each pass and at ends exactly at
    // text.size().
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find('\n', at);
      std::printf("    %s\n", text.substr(at, end - at).c_str());
      at = end + 1;
    }
    hREADER reader = nullptr;
    ext->ops->openBufferReader(ext, reinterpret_cast<BYTE*>(text.data()), int32_t(text.size()), &reader);
    show("parseSubsetSchema", statusHex(parsed->ops->parseSubsetSchema(parsed, reader, jnl)), statusHex(0));
    // The reader is needed just for the parse and is closed before the parsed schema is walked.
    ext->ops->closeReader(ext, reader);
    const std::vector<std::string> second = printSchema(parsed, jnl, jnlName);
    show("the same lines again", second == first ? "the same" : "different", "the same");
  }
  if (parsed) parsed->destroy(parsed);
  if (sample) sample->destroy(sample);
  xq::destroyObject(jnl);
  xq::destroyObject(ext);
  return failures;
}

}  // namespace

XQ_WALKTHROUGH("Nested data store: the sample schema printed, and read from its Ion form", runSchema, 62);
