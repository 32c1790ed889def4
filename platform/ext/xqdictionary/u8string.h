// String objects of the string service; one implementation for every
// stand-in that hands out strings.
#pragma once

#include "xqdictionary.h"

namespace xqdict {
const XQBaseServices* baseServices();
// Fills an object header: the class, the base-object services, one reference.
void initObjectHeader(XQObjectHeader* h, const char* className, XQObjDestroyFn destroy);
XQStatus createU8String(XQStringService* svc, XQU8String** out, XQPool* pool, const char* text, int64_t length,
                        int32_t copy);
XQStatus initEmptyU8String(XQStringService* svc, XQU8String* place, XQPool* pool, const char* text,
                           int64_t length);
XQStatus splitStart(const XQU8String* text, XQSplitIterator* it);
}  // namespace xqdict
