// The capture's cutting of Java output into lines: no fault; in line mode no
// line holds a line feed, in separator mode no record holds the separator;
// and the lines with their prefixes and endings give back the input, less
// the carriage returns dropped before line feeds, the tabs turned to blanks
// (line mode) and the tab a record begins with (separator mode).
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

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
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
    expected = replaceAll(replaceAll(input, "\t", " "), "\r\n", "\n");
  }
  check(rebuilt == expected);
  return 0;
}
