// The kernel's compression extension "xqezlib" as modules call it: zlib's
// compress and uncompress over caller buffers.
//
// This is a stand-in on the system's zlib; its two operations behave like
// zlib's compress and uncompress functions. Operations are counted from the
// first word after the XQ_EXT_S header.
//
// Both take (extension, output buffer, in/out capacity, input, input
// length): on entry the capacity is the output buffer's size in bytes, on
// success it is the number of bytes written. Statuses:
//   0                    done;
//   0x803FC268           the output buffer is too small (XQEZLIB_BUFFER_SMALL):
//                        the output is incomplete and must not be used;
//   0x85FFCD01           uncompress: the input is not zlib data, or is cut
//                        short (XQEZLIB_DATA_ERROR);
//   0x803FC002           zlib could not get its working memory;
//   0x803FC003           a null capacity, or a null buffer or input of
//                        non-zero size;
//   0x85FFCD02           a fault a test asked for (XQEZLIB_FAILED).
//
// Faults tests ask for through the kernel's options (32-bit numbers):
// "XQEZLIB.FAIL_COMPRESS" and "XQEZLIB.FAIL_UNCOMPRESS" set to n make the
// n-th call of that operation from then on fail with 0x85FFCD02, nothing
// written. To make the extension fail to load, tests use the kernel's
// xqk::failExtensionLoad("xqezlib").
#pragma once

#include <cstdint>

#include "xq/ext.h"
#include "xq/status.h"

inline constexpr XQStatus XQEZLIB_BUFFER_SMALL = XQS_BUFFER_SMALL;
inline constexpr XQStatus XQEZLIB_DATA_ERROR = 0x85FFCD01;
inline constexpr XQStatus XQEZLIB_FAILED = 0x85FFCD02;

struct XQEzlibExt;
typedef XQStatus (*XQEzlibCompressFn)(XQEzlibExt* ext, uint8_t* out, uint64_t* capacity, const uint8_t* in,
                                      uint64_t inLength);

struct XQEzlibExt {
  XQ_EXT_S hdr;
  XQEzlibCompressFn compress;    // operation 1
  XQEzlibCompressFn uncompress;  // operation 2
};
static_assert(offsetof(XQEzlibExt, compress) == sizeof(XQ_EXT_S));
static_assert(offsetof(XQEzlibExt, uncompress) == sizeof(XQ_EXT_S) + 8);
