// Exceptions that the kernel reports to a handler pushed on a kernel thread
// (thread slot 11): the handler's signature, the exception object's resume
// operation and the service that renders an exception's text.
#pragma once

#include "xq/kernel.h"

namespace xq {

// The exception object: word 2 its destroy function, slot 13 the resume
// operation, which unwinds to the jump buffer it is given (a sigjmp_buf
// saved with the signal mask) and does not return when it succeeds.
// Word 3 holds the exception's number: the count of exceptions the kernel
// has reported in this process, this one included.
enum ExceptionSlot : int { EXCEPTION_NUMBER = 3, EXCEPTION_RESUME = 13 };
typedef void (*ExceptionResumeFn)(void* exception, void* jumpBuffer);

// Service slot 54: renders the text of a caught exception into an XQChar
// buffer of cap characters (kind 30 or 50, then 0; lines after the first are
// joined with the separator, XQChar text of sepLen characters; a final 0).
// *outLen receives the characters written, never more than cap.
typedef XQStatus (*ExceptionTextFn)(void* exception, int32_t kind, int32_t zero, XQChar* buf, int64_t cap,
                                    int64_t* outLen, const XQChar* separator, int64_t sepLen, int32_t zero2);

// The status whose message describes an exception is this base plus the
// exception's code.
inline constexpr XQStatus XQS_EXCEPTION_BASE = 0x803FC212;

}  // namespace xq
