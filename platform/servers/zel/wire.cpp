/*
 * Converts between plain values and the forms they take on the wire: NUL-terminated parts,
 * hexadecimal passwords and protobuf result values. The join and split functions mirror each
 * other, as do the two password functions. The value builder owns the values, texts and lists that
 * its result array points to, so it must outlive the packing of the message that borrows them.
 */
#include "wire.h"

namespace zelwire {

namespace {
constexpr char kProtectPrefix[] = "{ZOV002}";
// Leaves out the literal's terminating NUL, which is not part of the text on the wire.
constexpr size_t kProtectPrefixLen = sizeof kProtectPrefix - 1;
}  // namespace

// A null part becomes an empty one, so later parts keep their position: "a", null, "b" gives the
// five bytes a, NUL, NUL, b, NUL.
std::string joinParts(const char* const* parts, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    out += parts[i] ? parts[i] : "";
    out += '\0';
  }
  return out;
}

// A part counts only once its NUL is found: the bytes "ab", NUL, NUL, "c" give "ab" and an empty
// part, and the unfinished "c" is dropped.
std::vector<std::string> splitParts(const uint8_t* data, size_t len) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < len; ++i)
    if (data[i] == 0) out.emplace_back(reinterpret_cast<const char*>(data) + start, i - start), start = i + 1;
  return out;
}

std::string protectPassword(const std::string& plain) {
  static const char hex[] = "0123456789abcdef";
  std::string out = kProtectPrefix;
  // The unsigned type keeps the shifted value within 0 to 15 for bytes above 127 too. "Az" becomes
  // 417a after the prefix.
  for (unsigned char c : plain) out += hex[c >> 4], out += hex[c & 15];
  return out;
}

bool unprotectPassword(const std::string& text, std::string* plain) {
  // A text shorter than the prefix fails the comparison first, so the subtraction after it cannot
  // wrap. An odd number of digits is refused.
  if (text.compare(0, kProtectPrefixLen, kProtectPrefix) != 0 || (text.size() - kProtectPrefixLen) % 2) return false;
  // Upper-case digits give -1 and are refused, matching the lower-case output of protectPassword.
  auto nibble = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
  // The result is gathered apart and stored at the end. A refusal thus leaves *plain as it was,
  // and text and *plain may be the same string.
  std::string out;
  for (size_t i = kProtectPrefixLen; i < text.size(); i += 2) {
    int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out += char(hi << 4 | lo);
  }
  *plain = out;
  return true;
}

void fillFigures(Zel__Performance* p) {
  p->has_elapsed_time = p->has_cpu_time = p->has_system_time = p->has_cpu_user_time = p->has_cpu_system_time = 1;
  p->elapsed_time = 1, p->cpu_time = 2, p->system_time = 3, p->cpu_user_time = 8, p->cpu_system_time = 9;
  // Pairs the presence flag and value of each optional field with its number, so one loop can set
  // them all.
  struct {
    protobuf_c_boolean* has;
    int64_t* v;
    int64_t n;
  } ints[] = {{&p->has_current_memory, &p->current_memory, 4},   {&p->has_max_memory, &p->max_memory, 5},
              {&p->has_total_nodes, &p->total_nodes, 6},         {&p->has_total_cores, &p->total_cores, 7},
              {&p->has_system_total_memory, &p->system_total_memory, 10},
              {&p->has_system_nodes, &p->system_nodes, 11},      {&p->has_system_cores, &p->system_cores, 12},
              {&p->has_memory, &p->memory, 13},                  {&p->has_memory_os, &p->memory_os, 14},
              {&p->has_memory_system, &p->memory_system, 15},    {&p->has_memory_quota, &p->memory_quota, 16},
              {&p->has_data_movement_time, &p->data_movement_time, 17},
              {&p->has_data_movement_bytes, &p->data_movement_bytes, 18},
              {&p->has_rows_read, &p->rows_read, 19},            {&p->has_rows_written, &p->rows_written, 20}};
  for (auto& f : ints) *f.has = 1, *f.v = f.n;
}

// The deques keep the addresses of their elements as they grow, which the raw pointers stored in
// values and in ptrs_ depend on. ptrs_ itself may move, so items() is to be taken after the last
// addition.
Zel__Value* ValueBuilder::add(const char* key) {
  Zel__Value& v = values_.emplace_back();
  zel__value__init(&v);
  if (key) v.key = texts_.emplace_back(key).data();
  ptrs_.push_back(&v);
  return &v;
}

// A null value still yields a keyed entry, of type NIL, so the reader can tell it from an empty
// string.
void ValueBuilder::text(const char* key, const char* value) {
  Zel__Value* v = add(key);
  v->has_type = 1, v->type = value ? ZEL__VALUE__TYPE__STRING : ZEL__VALUE__TYPE__NIL;
  if (value) v->string_value = texts_.emplace_back(value).data();
}

void ValueBuilder::integer(const char* key, int64_t value) {
  Zel__Value* v = add(key);
  v->has_type = v->has_int64_value = 1, v->type = ZEL__VALUE__TYPE__INT64, v->int64_value = value;
}

// The list's items live in values_ but not in ptrs_, so count() sees the list as one value. The
// array pointer is taken after the loop because the vector may move while it grows.
void ValueBuilder::list(const char* key, const std::vector<std::string>& texts) {
  Zel__Value* v = add(key);
  std::vector<Zel__Value*>& items = lists_.emplace_back();
  for (const auto& t : texts) {
    Zel__Value& item = values_.emplace_back();
    zel__value__init(&item);
    item.has_type = 1, item.type = ZEL__VALUE__TYPE__STRING, item.string_value = texts_.emplace_back(t).data();
    items.push_back(&item);
  }
  v->has_type = 1, v->type = ZEL__VALUE__TYPE__VALUE_LIST;
  v->n_value_list_values = items.size(), v->value_list_values = items.data();
}

}  // namespace zelwire
