// A number and date services object that records which slot was called and
// with which arguments (as text), for tests of the functions that forward to
// it. Each slot gets a recorder of exactly the slot's own type, so doubles and
// integers arrive where the caller put them.
#pragma once

#include <sstream>
#include <string>
#include <type_traits>

#include "xq/nlsnum.h"

namespace xqtest {

// One argument as text: numbers by value, pointers by address.
template <class T>
void appendArg(std::ostringstream& os, const T& v) {
  if constexpr (std::is_pointer_v<T>)
    os << ' ' << static_cast<const void*>(v);
  else if constexpr (std::is_floating_point_v<T>)
    os << ' ' << std::hexfloat << v << std::defaultfloat;
  else
    os << ' ' << +v;
}

template <class... A>
std::string argsText(A... args) {  // by value: arrays decay to pointers
  std::ostringstream os;
  (appendArg(os, args), ...);
  return os.str();
}

struct NumberServicesProbe {
  XQNumberServices services{};
  static inline int slot = -1;
  static inline XQNumberServices* gotServices = nullptr;
  static inline std::string args;

  template <int Slot, class Fn>
  struct Recorder;
  template <int Slot, class... A>
  struct Recorder<Slot, XQStatus (*)(XQNumberServices*, A...)> {
    static XQStatus call(XQNumberServices* s, A... a) {
      slot = Slot;
      gotServices = s;
      args = argsText(a...);
      return 0;
    }
  };

  template <class Fn, int Slot>
  void set() {
    services.slot[Slot] = reinterpret_cast<void*>(&Recorder<Slot, Fn>::call);
  }

  NumberServicesProbe() {
    using namespace xq;
    set<NumFormatDoubleFn, NUM_FORMAT_DOUBLE>();
    set<NumParseDoubleFn, NUM_PARSE_DOUBLE>();
    set<NumFormatIntFn, NUM_FORMAT_INT>();
    set<NumFormatIntFn, NUM_FORMAT_INT_HEX>();
    set<NumParseIntFn, NUM_PARSE_INT_FIELD>();
    set<NumParseIntFn, NUM_PARSE_INT>();
    set<NumFormatLongFn, NUM_FORMAT_LONG>();
    set<NumParseLongFn, NUM_PARSE_LONG_FIELD>();
    set<NumParseLongFn, NUM_PARSE_LONG>();
    set<U8ParseDoubleFn, U8_PARSE_DOUBLE>();
    set<U8FormatDoubleFn, U8_FORMAT_DOUBLE>();
    set<U8FormatIntfastFn, U8_FORMAT_INTFAST>();
    set<U8FormatIntmaxFn, U8_FORMAT_INTMAX>();
    set<U8FormatUintfastFn, U8_FORMAT_UINTFAST>();
    set<U8FormatUintmaxFn, U8_FORMAT_UINTMAX>();
    set<U8ParseIntfastFn, U8_PARSE_INTFAST>();
    set<U8ParseIntmaxFn, U8_PARSE_INTMAX>();
    set<U8ParseUintfastFn, U8_PARSE_UINTFAST>();
    set<U8ParseUintmaxFn, U8_PARSE_UINTMAX>();
    set<U8FormatIntFn, U8_FORMAT_INT>();
    set<U8FormatUIntFn, U8_FORMAT_UINT>();
    set<U8ParseIntFn, U8_PARSE_INT>();
    set<U8ParseUIntFn, U8_PARSE_UINT>();
    set<U8FormatLongFn, U8_FORMAT_LONG>();
    set<U8FormatULongFn, U8_FORMAT_ULONG>();
    set<U8ParseLongFn, U8_PARSE_LONG>();
    set<U8ParseULongFn, U8_PARSE_ULONG>();
    set<U8FormatDateFn, U8_FORMAT_DATETIME>();
    set<U8FormatDateFn, U8_FORMAT_DATE>();
    set<U8FormatDateFn, U8_FORMAT_TIME>();
    set<U8ParseDateFn, U8_PARSE_DATETIME>();
    set<U8ParseDateFn, U8_PARSE_DATE>();
    set<U8ParseDateFn, U8_PARSE_TIME>();
  }

  static void clear() {
    slot = -1;
    gotServices = nullptr;
    args.clear();
  }
};

}  // namespace xqtest
