// The Redis reply reader on outside bytes: whatever arrives, it never reads
// out of bounds, and the replies it takes are the same whether the bytes come
// in one piece or in the pieces the input's first byte chooses.
//
// Run, from a build folder configured with -DXQ_FUZZ=ON and clang (new
// inputs go to the folder corpus; the seeds are only read):
//   mkdir -p corpus && fuzz/redis_reader_fuzz -max_len=1048576 corpus <source>/fuzz/seeds/redis_reader_fuzz
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "reader.h"
#include "reply_text.h"

namespace {

// Feeds the bytes in pieces of `step` (0: one piece) and describes every
// complete reply, then how reading ended.
std::vector<std::string> readAll(const uint8_t* data, size_t size, size_t step) {
  xqrc::Reader reader;
  std::vector<std::string> out;
  size_t fed = 0;
  for (;;) {
    redisReply* reply = nullptr;
    const xqrc::Reader::Result r = reader.next(&reply);
    if (r == xqrc::Reader::Complete) {
      out.push_back(xqrc_test::describe(reply));
      xqrc::freeReply(reply);
      continue;
    }
    if (r == xqrc::Reader::ProtocolError) {
      out.push_back("protocol error");
      return out;
    }
    if (fed == size) {
      out.push_back("need more");
      return out;
    }
    const size_t n = step == 0 ? size - fed : std::min(step, size - fed);
    reader.feed(reinterpret_cast<const char*>(data) + fed, n);
    fed += n;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const size_t step = data[0] % 7 + 1;
  const std::vector<std::string> whole = readAll(data + 1, size - 1, 0);
  const std::vector<std::string> pieces = readAll(data + 1, size - 1, step);
  if (whole != pieces) std::abort();
  return 0;
}
