// The name-value store. A name beginning "OSENV." reads the process
// environment. Text values are XQChar text; sizes are in bytes.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "internal.h"

using namespace xq;

namespace xqk {

namespace {

// Keeps named options in one process-wide map, which kernel callers reach through the three slots
// that installOptions fills and the host through the plain setters below. A read by slot goes
// through the call log, then an armed fault, then lookup, which hands nvGet a copy to convert to
// the requested type. A write by slot takes the same first two steps before it changes the map.
// Apart from the clearing at installation, the map is touched under the kernel's recursive mutex.
struct Option {
  int32_t type;
  int32_t i = 0;
  int64_t i64 = 0;  // type 3: the full value when it was written as 8 bytes (else i widened)
  std::u32string text;
  std::string raw;  // type 5: the bytes as given (a pointer is eight of them)
};

// Callers hold K().mu for as long as they use the returned reference.
std::map<std::u32string, Option>& store() {
  static std::map<std::u32string, Option> s;
  return s;
}

const std::u32string kEnvPrefix = U"OSENV.";

// A prefixed name never falls through to the map, so a value stored under such a name is not what
// a read returns. When the result is false, out is left unchanged.
bool lookup(const std::u32string& name, Option& out) {
  if (name.rfind(kEnvPrefix, 0) == 0) {
    const char* v = std::getenv(narrow(name.substr(kEnvPrefix.size())).c_str());
    if (!v) return false;
    out.type = NV_TEXT;
    out.text = widen(v);
    char* end = nullptr;
    out.i = static_cast<int32_t>(std::strtol(v, &end, 10));
    return true;
  }
  std::lock_guard<std::recursive_mutex> g(K().mu);
  auto it = store().find(name);
  if (it == store().end()) return false;
  // Copied under the lock, so the caller can convert the value after another thread has replaced
  // or erased the entry.
  out = it->second;
  return true;
}

// The call log's entry for an option call, when the host asked for them.
void recordOptionCall(const char* verb, const std::u32string& name) {
  bool on;
  {
    std::lock_guard<std::recursive_mutex> g(K().mu);
    on = K().recordOptionCalls;
  }
  if (on) record(std::string(verb) + narrow(name));
}

// The status an armed fault of the option gives on this call, else 0.
XQStatus optionFault(std::map<std::string, std::pair<int, XQStatus>, std::less<>>& faults, const std::u32string& name) {
  std::lock_guard<std::recursive_mutex> g(K().mu);
  if (faults.empty()) return 0;
  auto it = faults.find(narrow(name));
  // The count drops on each matching call and the fault fires when it reaches zero: armed with 3,
  // two calls pass and the third fails. Erasing the entry makes it fire once.
  if (it == faults.end() || --it->second.first > 0) return 0;
  const XQStatus status = it->second.second;
  faults.erase(it);
  return status;
}

// Leaves no log entry and uses up no armed fault, unlike a get.
int nvExists(XQHndlp, const XQChar* name, int64_t len) {
  Option o;
  return lookup(fromXQ(name, len), o) ? 1 : 0;
}

XQStatus nvGet(XQHndlp, const XQChar* name, int64_t len, int32_t type, void* out, size_t* size) {
  const std::u32string key = fromXQ(name, len);
  recordOptionCall("nv.get ", key);
  if (XQStatus fault = optionFault(K().faults.optionRead, key)) return fault;
  Option o;
  if (!lookup(key, o)) return XQS_NAME_NOT_FOUND;
  switch (type) {
    case NV_INT32:
      if (o.type == NV_TEXT) {
        const std::string t = narrow(o.text);
        char* end = nullptr;
        long v = std::strtol(t.c_str(), &end, 10);
        // Only text with no leading number is refused: "12abc" reads as 12, "abc" is invalid.
        if (end == t.c_str()) return XQS_INVALID;
        o.i = static_cast<int32_t>(v);
        o.i64 = v;
      } else if (o.type != NV_INT32) {
        return XQS_INVALID;
      }
      // Exactly eight bytes of room selects the full value; a larger buffer, or no size at all,
      // gets the four-byte one.
      if (size && *size == sizeof(int64_t)) {
        std::memcpy(out, &o.i64, sizeof(int64_t));
        return 0;
      }
      if (size && *size < sizeof(int32_t)) {
        *size = sizeof(int32_t);
        return XQS_BUFFER_SMALL;
      }
      std::memcpy(out, &o.i, sizeof(int32_t));
      if (size) *size = sizeof(int32_t);
      return 0;
    case NV_TEXT: {
      if (o.type == NV_INT32) o.text = widen(std::to_string(o.i));
      else if (o.type != NV_TEXT) return XQS_INVALID;
      const size_t need = o.text.size() * sizeof(XQChar);
      if (!size) return XQS_INVALID;
      // The size goes in as capacity and comes back as the bytes needed, so a caller can retry
      // with enough room. No terminator is written or counted.
      if (*size < need) {
        *size = need;
        return XQS_BUFFER_SMALL;
      }
      if (need > 0) std::memcpy(out, o.text.data(), need);
      *size = need;
      return 0;
    }
    case NV_POINTER:
      if (o.type != NV_POINTER) return XQS_INVALID;
      if (size && *size < o.raw.size()) {
        *size = o.raw.size();
        return XQS_BUFFER_SMALL;
      }
      std::memcpy(out, o.raw.data(), o.raw.size());
      if (size) *size = o.raw.size();
      return 0;
    case 0: {
      // A one-byte Boolean: a number is true when nonzero, a text when it
      // reads "1", "true", "yes" or "on" in any letter case.
      if (!size || *size < 1) return XQS_INVALID;
      uint8_t truth = 0;
      if (o.type == NV_INT32) {
        // Both widths are tested because 4294967296 narrows to 0 in i yet is nonzero in i64.
        truth = o.i64 != 0 || o.i != 0;
      } else if (o.type == NV_TEXT) {
        std::string t = narrow(o.text);
        for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        truth = t == "1" || t == "true" || t == "yes" || t == "on";
      } else {
        return XQS_INVALID;
      }
      *static_cast<uint8_t*>(out) = truth;
      *size = 1;
      return 0;
    }
    default:
      return XQS_INVALID;
  }
}

XQStatus nvSet(XQHndlp, const XQChar* name, int64_t len, int64_t kind, int32_t type, const void* value, size_t size,
               uint64_t, uint64_t) {
  const std::u32string key = fromXQ(name, len);
  recordOptionCall(("nv.set kind " + std::to_string(kind) + " type " + std::to_string(type) + " ").c_str(), key);
  // Checked before anything changes, so a failed write or removal leaves the old value in place.
  if (XQStatus fault = optionFault(K().faults.optionWrite, key)) return fault;
  // No value removes the name: a caller that set a name for a while and
  // found none before leaves none behind.
  if (!value) {
    std::lock_guard<std::recursive_mutex> g(K().mu);
    store().erase(fromXQ(name, len));
    return 0;
  }
  Option o;
  o.type = type;
  switch (type) {
    case NV_INT32:
      // Eight bytes fill both fields; with any other size four bytes are read and widened with
      // their sign.
      if (size == sizeof(int64_t)) {
        std::memcpy(&o.i64, value, sizeof(int64_t));
        o.i = static_cast<int32_t>(o.i64);
      } else {
        std::memcpy(&o.i, value, sizeof(int32_t));
        o.i64 = o.i;
      }
      break;
    case NV_TEXT:
      o.text.assign(static_cast<const char32_t*>(value), size / sizeof(XQChar));
      break;
    case NV_POINTER:
      o.raw.assign(static_cast<const char*>(value), size);
      break;
    default:
      return XQS_INVALID;
  }
  std::lock_guard<std::recursive_mutex> g(K().mu);
  // Replaces the whole entry, so an option can change type from one write to the next.
  store()[fromXQ(name, len)] = o;
  return 0;
}

}  // namespace

// Values from an earlier installation are dropped. No lock is taken here.
void installOptions(XQKernelServices& t) {
  store().clear();
  t.slot[K_NAME_VALUE_EXISTS] = reinterpret_cast<void*>(nvExists);
  t.slot[K_NAME_VALUE_GET] = reinterpret_cast<void*>(nvGet);
  t.slot[K_NAME_VALUE_SET] = reinterpret_cast<void*>(nvSet);
}

void setOptionInt(const std::string& name, int32_t value) {
  Option o;
  o.type = NV_INT32;
  o.i = value;
  o.i64 = value;
  std::lock_guard<std::recursive_mutex> g(K().mu);
  store()[widen(name)] = o;
}

void setOptionInt64(const std::string& name, int64_t value) {
  Option o;
  o.type = NV_INT32;
  o.i = static_cast<int32_t>(value);
  o.i64 = value;
  std::lock_guard<std::recursive_mutex> g(K().mu);
  store()[widen(name)] = o;
}

// Text is not converted, so environment names give 0, just as missing ones do.
int64_t optionInt64(const std::string& name) {
  Option o;
  if (!lookup(widen(name), o) || o.type != NV_INT32) return 0;
  return o.i64;
}

void setOptionText(const std::string& name, const std::string& utf8) {
  Option o;
  o.type = NV_TEXT;
  o.text = widen(utf8);
  std::lock_guard<std::recursive_mutex> g(K().mu);
  store()[widen(name)] = o;
}

// Stores the pointer's own bytes, not what it points to; the target stays the caller's to keep
// alive and free.
void setOptionPointer(const std::string& name, void* value) {
  Option o;
  o.type = NV_POINTER;
  o.raw.assign(reinterpret_cast<const char*>(&value), sizeof value);
  std::lock_guard<std::recursive_mutex> g(K().mu);
  store()[widen(name)] = o;
}

void recordOptionCalls(bool on) {
  std::lock_guard<std::recursive_mutex> g(K().mu);
  K().recordOptionCalls = on;
}

// Arming a name again replaces its status and restarts its count.
void failOptionRead(const std::string& name, XQStatus status, int nth) {
  std::lock_guard<std::recursive_mutex> g(K().mu);
  K().faults.optionRead[name] = {nth, status};
}

void failOptionWrite(const std::string& name, XQStatus status, int nth) {
  std::lock_guard<std::recursive_mutex> g(K().mu);
  K().faults.optionWrite[name] = {nth, status};
}

// Faults armed for the name stay armed.
void clearOption(const std::string& name) {
  std::lock_guard<std::recursive_mutex> g(K().mu);
  store().erase(widen(name));
}

}  // namespace xqk
