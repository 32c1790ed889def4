// Helpers of the UTF tests: text placed against an unreadable page, and
// random text.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace utf8test {

// Bytes placed at the very end of a readable page that is followed by a
// PROT_NONE page: reading one byte past them faults, with or without a
// sanitizer.
class GuardedBytes {
 public:
  explicit GuardedBytes(std::string_view bytes) : size_(bytes.size()) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t pages = (bytes.size() + page_ - 1) / page_ + 1;
    length_ = (pages + 1) * page_;
    void* p = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::runtime_error("mmap");
    base_ = static_cast<char*>(p);
    if (mprotect(base_ + pages * page_, page_, PROT_NONE) != 0) throw std::runtime_error("mprotect");
    data_ = base_ + pages * page_ - size_;
    if (size_) std::memcpy(data_, bytes.data(), size_);
  }
  ~GuardedBytes() { munmap(base_, length_); }
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;

  char* data() const { return data_; }
  int64_t size() const { return static_cast<int64_t>(size_); }

 private:
  size_t page_ = 0, length_ = 0, size_ = 0;
  char* base_ = nullptr;
  char* data_ = nullptr;
};

// Ill-formed and cut-short sequences that end a text.
inline const std::vector<std::string>& illFormedTails() {
  static const std::vector<std::string> tails = {
      "\xC3", "\xE2", "\xE2\x82", "\xF0", "\xF0\x9F", "\xF0\x9F\x98", "\xF4\x8F\xBF", "\xE0\x80", "\xED\xA0",
      "\xED\xA0\x80", "\xC0", "\xC0\x80", "\x80", "\xBF\xBF", "\xF8", "\xF8\x88\x80\x80", "\xFC\x84\x80\x80\x80",
      "\xFE", "\xFF", "\xF5\x80\x80",
  };
  return tails;
}

// The bytes of a value up to 0x1FFFFF in the UTF-8 pattern of its size,
// unchecked: surrogates and values above U+10FFFF come out as they would
// look if they were characters.
inline std::string encode(uint32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// Random well-formed UTF-8 drawn from ASCII, Latin, Greek, Cyrillic, CJK,
// the edges of each sequence length, and emoji.
inline std::string randomText(std::mt19937& rng, size_t chars) {
  static const uint32_t picks[][2] = {{0x20, 0x7E},     {0x00, 0x7F},     {0xA0, 0x24F},  {0x370, 0x3FF},
                                      {0x400, 0x4FF},   {0x7FF, 0x800},   {0x4E00, 0x9FFF}, {0xD7FF, 0xD7FF},
                                      {0xE000, 0xFFFF}, {0x10000, 0x10000}, {0x1F300, 0x1FAFF}, {0x10FFFF, 0x10FFFF}};
  std::uniform_int_distribution<size_t> which(0, std::size(picks) - 1);
  std::string out;
  for (size_t i = 0; i < chars; ++i) {
    const auto& r = picks[which(rng)];
    out += encode(std::uniform_int_distribution<uint32_t>(r[0], r[1])(rng));
  }
  return out;
}

// Random bytes biased towards the bytes that matter to UTF-8.
inline std::string randomBytes(std::mt19937& rng, size_t n) {
  static const uint8_t interesting[] = {0x00, 0x20, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1,
                                        0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xF8, 0xFC, 0xFF};
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (rng() % 2)
      out += static_cast<char>(interesting[rng() % std::size(interesting)]);
    else
      out += static_cast<char>(rng() & 0xFF);
  }
  return out;
}

}  // namespace utf8test
