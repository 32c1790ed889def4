// The conversion block of service slot 43 (its first 32-bit word asks for the
// cryptography extension when 0; words 2 and 3 convert XQChar text to UTF-8
// and back) and the name-value entry "host.hostname".
#include <unistd.h>

#include <climits>
#include <cstring>

#include "internal.h"

using namespace xq;

namespace xqk {

namespace {

// Publishes a static block whose entries convert text between XQChar and UTF-8, and stores the
// host's name as an option. Both converters follow one pattern: check the arguments, convert into
// a temporary string, report the length needed, then copy if there is room. installConversion
// fills the block and puts it into the service table; setCryptoWord and withdrawConverter change
// it in place afterwards, so holders of the block see the change.
void* g_block[CONV_BLOCK_WORDS] = {};

XQStatus fromXQChar(XQHndlp, const XQChar* src, int64_t srcChars, char* dst, int64_t dstBytes, int64_t* outBytes) {
  if ((!src && srcChars > 0) || srcChars < 0 || !outBytes) return XQS_INVALID;
  const std::string text =
      narrow(std::u32string(reinterpret_cast<const char32_t*>(src ? src : reinterpret_cast<const XQChar*>(U"")),
                            static_cast<size_t>(srcChars)));
  *outBytes = static_cast<int64_t>(text.size());
  // A null target only asks for the size. The size is set before the capacity test, so a caller
  // can retry: "a€b" needs 5 bytes, and with room for 4 it gets XQS_BUFFER_SMALL and 5. No
  // terminating zero is written.
  if (!dst) return 0;
  if (dstBytes < *outBytes) return XQS_BUFFER_SMALL;
  std::memcpy(dst, text.data(), text.size());
  return 0;
}

XQStatus toXQChar(XQHndlp, const char* src, int64_t srcBytes, XQChar* dst, int64_t dstChars, int64_t* outChars) {
  if ((!src && srcBytes > 0) || srcBytes < 0 || !outChars) return XQS_INVALID;
  const std::u32string text = widen(std::string(src ? src : "", static_cast<size_t>(srcBytes)));
  *outChars = static_cast<int64_t>(text.size());
  if (!dst) return 0;
  // Both numbers are in characters, so the 5 bytes of "a€b" need room for 3.
  if (dstChars < *outChars) return XQS_BUFFER_SMALL;
  std::memcpy(dst, text.data(), text.size() * sizeof(XQChar));
  return 0;
}

}  // namespace

void installConversion(XQKernelServices& t) {
  // A repeated installation clears the word and restores any withdrawn converter.
  g_block[0] = nullptr;
  g_block[CONV_FROM_XQCHAR] = reinterpret_cast<void*>(fromXQChar);
  g_block[CONV_TO_XQCHAR] = reinterpret_cast<void*>(toXQChar);
  t.slot[K_CONVERSION_BLOCK] = g_block;
  char host[HOST_NAME_MAX + 1] = {};
  // One byte less is offered than the array holds, so the text stays terminated even if the name
  // is cut. An empty name sets no option.
  if (gethostname(host, sizeof host - 1) == 0 && host[0]) setOptionText("host.hostname", host);
}

// Writes 4 bytes at the start of a pointer-sized entry and leaves its other bytes alone.
void setCryptoWord(uint32_t word) { std::memcpy(&g_block[0], &word, sizeof word); }

void withdrawConverter(const std::string& name) {
  if (name == "xqZelFromXQChar") g_block[CONV_FROM_XQCHAR] = nullptr;
  if (name == "xqZelToXQChar") g_block[CONV_TO_XQCHAR] = nullptr;
}

}  // namespace xqk
