// Every corpus document, text (.ion) or binary (.10n), read from a buffer and
// from streams refilled in pieces of 1, 2, 3, 7 and 1024 bytes, dumps exactly
// as ion-js dumped it.  A binary document ion-js wrote from a text one shares
// its dump, so the two forms must read alike.  pads_sorted.10n, with pads and
// sorted structs that ion-js never writes, and its dump are made by hand.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ion_dump.h"

namespace fs = std::filesystem;

namespace {

using iontest::slurp;
using iontest::trimmed;

std::vector<fs::path> corpus() {
  std::vector<fs::path> files;
  for (const auto &e : fs::recursive_directory_iterator(XQ_ION_CORPUS_DIR))
    if (e.path().extension() == ".ion" || e.path().extension() == ".10n") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

// "generated/0.pretty.ion" -> "generated/0.dump"; "numbers.10n" -> "numbers.dump".
fs::path expected_for(const fs::path &ion) {
  std::string stem = ion.stem().string();
  size_t dot = stem.find('.');
  if (dot != std::string::npos) stem = stem.substr(0, dot);
  return ion.parent_path() / (stem + ".dump");
}

TEST(IonCorpus, EveryDocumentDumpsAsIonJsDoesAtEveryRefillSize) {
  auto files = corpus();
  ASSERT_GE(files.size(), 20u);
  for (const auto &file : files) {
    std::string text = slurp(file);
    std::string expected = trimmed(slurp(expected_for(file)));
    for (size_t chunk : {0, 1, 2, 3, 7, 1024})
      EXPECT_EQ(trimmed(iontest::dump_text(text, chunk)), expected) << file << " refill " << chunk;
  }
}

}  // namespace
