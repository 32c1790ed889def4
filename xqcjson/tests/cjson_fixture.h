// A booted kernel with the JSON writer loaded, and the object extensions a
// test builds its documents with.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "kernel_fixture.h"
#include "xq/status.h"
#include "xqcjson.h"

namespace cjtest {

class CJsonTest : public xqtest::KernelTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  XQCJsonExt* load();

  // Objects with one reference each, released at the end of the test.
  XQDictionaryObj* dict();
  XQArrayObj* array(const std::vector<void*>& items);
  void* u8(const std::string& text);
  void* xq(const std::u32string& text);
  void* boolean(bool v);
  void* i32(int32_t v);
  void* i64(int64_t v);
  void* u32v(uint32_t v);
  void* u64(uint64_t v);
  void* dbl(double v);
  void* numeric(double v, int16_t width, int16_t decimals, uint32_t flags);
  void put(XQDictionaryObj* d, const std::string& key, void* value);

  // A document over root with flags (the converters as given).
  JsonDoc* open(XQDictionaryObj* root, uint32_t flags, JsonValueConverter vc = nullptr,
                JsonMemberConverter mc = nullptr, void* user = nullptr);
  // The whole rendering as UTF-8 text; the status through rc when given.
  std::string render(JsonDoc* doc, XQStatus* rc = nullptr);
  // The stream's text read with buffers of the given size; the statuses of
  // each call through calls when given.
  std::string stream(JsonDoc* doc, int64_t bufferSize, std::vector<std::pair<XQStatus, int64_t>>* calls = nullptr);

  XQCJsonExt* ext = nullptr;
  XQPool* pool = nullptr;
  XQStringExt* strings = nullptr;
  XQDictionaryExt* dicts = nullptr;
  XQInstanceExt* instances = nullptr;
  std::vector<void*> made;
  std::vector<JsonDoc*> docs;
  size_t poolsBefore = 0, blocksBefore = 0;
};

std::string textOf(void* str);

}  // namespace cjtest
