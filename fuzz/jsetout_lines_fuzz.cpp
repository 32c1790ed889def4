// The capture's cutting of Java output into lines: no fault; in line mode no
// line holds a line feed, in separator mode no record holds the separator;
// and the lines with their prefixes and endings give back the input, less
// the carriage returns dropped before line feeds, the tabs turned to blanks
// (line mode) and the tab a record begins with (separator mode).
//
// Run, from a build folder configured with -DXQ_FUZZ=ON and clang (new
// inputs go to the folder corpus; the seeds are only read):
//   mkdir -p corpus && fuzz/jsetout_lines_fuzz -max_len=1048576 corpus <source>/fuzz/seeds/jsetout_lines_fuzz
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capture_lines.h"

namespace {

const uint8_t kSeparator[] = {0x1E, 0x1F};
const std::string kSep(reinterpret_cast<const char*>(kSeparator), sizeof kSeparator);

void check(bool ok) {
  if (!ok) std::abort();
}

// The input in line mode as the lines give it back: tabs as blanks, and no
// carriage return before a line feed (in one pass, so that a large input
// costs no more than its length).
std::string lineModeText(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n') continue;
    out += in[i] == '\t' ? ' ' : in[i];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool separatorMode = data[0] & 1;
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<uint8_t> bytes(input.begin(), input.end());
  std::vector<std::string> lines;
  xqjsetout::cutCapturedLines(bytes.data(), bytes.size(), kSeparator, sizeof kSeparator, separatorMode,
                              [&](const xqjsetout::CapturedLine& line) {
                                check(line.level == 0 || line.level == 5 || line.level == 6);
                                check((line.level == 0) == (line.prefixLength == 0));
                                const std::string text(reinterpret_cast<const char*>(line.text), line.length);
                                if (separatorMode) check(text.find(kSep) == std::string::npos);
                                else check(text.find('\n') == std::string::npos);
                                lines.push_back(
                                    std::string(reinterpret_cast<const char*>(line.text) - line.prefixLength,
                                                line.prefixLength) +
                                    text);
                                return true;
                              });
  const std::string ending = separatorMode ? kSep : std::string("\n");
  std::string rebuilt;
  for (size_t i = 0; i < lines.size(); ++i) rebuilt += (i ? ending : "") + lines[i];
  if (input.size() >= ending.size() && input.compare(input.size() - ending.size(), ending.size(), ending) == 0)
    rebuilt += ending;
  std::string expected;
  if (separatorMode) {
    // Each record loses the tab it begins with.
    size_t at = 0;
    while (at <= input.size()) {
      size_t cut = input.find(kSep, at);
      const size_t stop = cut == std::string::npos ? input.size() : cut;
      std::string record = input.substr(at, stop - at);
      if (!record.empty() && record[0] == '\t') record.erase(0, 1);
      expected += record;
      if (cut == std::string::npos) break;
      expected += kSep;
      at = cut + kSep.size();
    }
  } else {
    expected = lineModeText(input);
  }
  check(rebuilt == expected);
  return 0;
}
