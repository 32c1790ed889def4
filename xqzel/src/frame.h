// The frame every client object shares: the common header, creation and
// destruction inside the object's own pool, the last-error text, the option
// string, and the thread morph around each call.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "plov_host.h"
#include "xq/kernel.h"
#include "zel_status.h"

enum : size_t { ZEL_LAST_ERROR_SIZE = 200 };

struct ZELHeader {
  const char* typeName;
  XQPool* pool;
  XQJnl* jnl;
  void* reserved[2];  // the connection keeps the kernel handle in the first
  char lastError[ZEL_LAST_ERROR_SIZE];
  char* options;      // trailing blanks removed; null when none was given
  XQLocale* locale;
  PlovIODevice* io;
};
static_assert(offsetof(ZELHeader, lastError) == 40);
static_assert(offsetof(ZELHeader, options) == 240);
static_assert(offsetof(ZELHeader, io) == 256);

struct ZELError {
  ZELHeader hdr;
};

namespace zel {

// What names a kind: its type name, and the names of its journal, IO device
// and pool.
struct Kind {
  const char* typeName;        // "error"
  const char* name;            // "ZELError": the journal's name
  const char32_t* wideName;    // the same as the insert of failures
  const char* ioName;          // "ZELError IO"
  const char* poolName;        // "ZELError pool"
};
extern const Kind kErrorKind;

// Texts raised into Python.
inline constexpr const char* NO_HANDLE = "Could not get XQ handle";
inline constexpr const char* MORPH_FAILED = "Morphing of XQ thread failed";
inline constexpr const char* NO_IO_DEVICE = "Could not create IO device";
inline constexpr const char* NO_JOURNAL = "Could not create a journal";
inline constexpr const char* NO_ERROR_OBJECT = "Could not create error object";

// The calling thread as the kernel thread "plov thread" for one call.
class Morph {
 public:
  explicit Morph(XQHndlp h);
  ~Morph();
  Morph(const Morph&) = delete;
  Morph& operator=(const Morph&) = delete;
  bool ok() const { return ok_; }
  // ok(), raising "Morphing of XQ thread failed" into Python when not.
  bool okOrRaise() const;

 private:
  XQHndlp h_;
  xq::XQMorphContext ctx_{};
  bool ok_ = false;
};

// The value of the first occurrence of key in an option string: true with
// *value and *len set (an empty value is possible) when the key is there
// with "="; false when it is missing or has no value.
bool optionValue(const char* options, const char* key, const char** value, size_t* len);

// The locale the option string names (cut to 8 characters), else the
// kernel's shared default (number-services) object. *owned tells whether
// the caller destroys it.
XQLocale* chooseLocale(XQHndlp h, const char* options, bool* owned);
// The locale for formatting an object's texts: null (the kernel's default)
// when the object holds the kernel's shared number services.
XQLocale* formatLocale(const ZELHeader* hdr);
// Destroys a locale the object obtained by name; the kernel's shared object stays.
void releaseLocale(XQHndlp h, XQLocale* locale);

// Steps of a construction, after the boot. begin() morphs and makes the IO
// device, the locale and the journal, raising the failure text into Python;
// finish() makes the pool, the zero-filled object and the option copy,
// reporting a failure to `report` (the object's error target, or null for
// the journal) and releasing the frame's parts; end() undoes the morph.
struct Frame {
  XQHndlp h = nullptr;
  PlovIODevice* io = nullptr;
  XQLocale* locale = nullptr;
  XQJnl* jnl = nullptr;
};
bool begin(const Kind& kind, const char* options, Frame& frame, Morph& morph);
ZELHeader* finish(const Kind& kind, const char* options, size_t size, Frame& frame, ZELHeader* report);
void releaseParts(Frame& frame);

// Destroys an object: its locale, journal and IO device, then its pool.
void destroy(ZELHeader* hdr);
// Destroys an object that owns only its pool (the other parts are its
// owner's): the record of `size` bytes is cleared, then the pool goes.
void destroyPoolOwner(ZELHeader* hdr, size_t size);
// Writes 0x89FFF815 (the object has lost what it wraps) into the last-error text.
void reportLost(ZELHeader* hdr);

// Renders a status and its inserts into the object's last-error text.
void setLastError(ZELHeader* hdr, XQStatus status, ...);
void setLastErrorV(ZELHeader* hdr, XQStatus status, va_list ap);

// The accessors every kind offers.
const char* typeName(const ZELHeader* hdr);
const char* options(const ZELHeader* hdr);
const char* lastError(const ZELHeader* hdr);
int isNull(ZELHeader* hdr);

// A "WithError" construction: boot, the error object (given, or a
// temporary one from the same options), the frame's first steps, then
// construct(frame, error header) which returns the object or null with its
// failure in the error header; a temporary error object's text is written
// to its journal (and so to standard error) before it goes.
template <class Construct>
void* constructWithError(const Kind& kind, const char* options, ZELError* error, Construct construct);

}  // namespace zel

extern "C" {
XQ_EXPORT ZELError* zelErrorCreate(const char* options);
XQ_EXPORT void zelErrorDestroy(ZELError* error);
XQ_EXPORT int zelErrorIsNULL(ZELError* error);
XQ_EXPORT const char* zelErrorGetTypeName(ZELError* error);
XQ_EXPORT const char* zelErrorGetSOptions(ZELError* error);
XQ_EXPORT const char* zelErrorGetLastErrorMessage(ZELError* error);
XQ_EXPORT void zelStringDestroy(char* text);
XQ_EXPORT const char* XQVersion(void);
}

#include "frame_inl.h"
