// Conventions of the stand-in ZEL wire shared by the server and the stand-in
// extensions: the authinfo token's parts, the protected password form, and
// result values the server builds.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "zel.pb-c.h"

namespace zelwire {

// The authinfo parts travel in the ident token, each followed by a NUL.
std::string joinParts(const char* const* parts, int count);
std::vector<std::string> splitParts(const uint8_t* data, size_t len);

// "{ZOV002}" followed by the password's bytes in hexadecimal.
std::string protectPassword(const std::string& plain);
// True and the plain password when `text` is in the protected form.
bool unprotectPassword(const std::string& text, std::string* plain);

// Performance figures: each field holds its field number.
void fillFigures(Zel__Performance* p);

// Keyed result values, owned by the builder.
class ValueBuilder {
 public:
  void text(const char* key, const char* value);
  void integer(const char* key, int64_t value);
  void list(const char* key, const std::vector<std::string>& texts);
  size_t count() const { return ptrs_.size(); }
  Zel__Value** items() { return ptrs_.data(); }

 private:
  Zel__Value* add(const char* key);
  std::deque<Zel__Value> values_;
  std::deque<std::string> texts_;
  std::deque<std::vector<Zel__Value*>> lists_;
  std::vector<Zel__Value*> ptrs_;
};

}  // namespace zelwire
