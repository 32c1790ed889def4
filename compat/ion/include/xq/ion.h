/*
 * The Ion API for the nested data store: Ion C's readers and writers, by its
 * names.  The build uses the real library (XQ_ION_REAL_LIBRARY) or our
 * substitute; callers who drive a reader or writer the store hands out must
 * use the same library the store was built with.
 */
#ifndef XQ_ION_H
#define XQ_ION_H

#ifdef XQ_ION_REAL_LIBRARY
#include <ionc/ion.h>
#else
#include <xqion/ion.h>
#endif

#ifdef __cplusplus
#include <cstddef>
#define XQ_ION_LAYOUT_ASSERT static_assert
#else
#include <stddef.h>
#define XQ_ION_LAYOUT_ASSERT _Static_assert
#endif

/* The stream handlers of the store write these fields themselves. */
XQ_ION_LAYOUT_ASSERT(offsetof(struct _ion_user_stream, curr) == 0, "user stream curr");
XQ_ION_LAYOUT_ASSERT(offsetof(struct _ion_user_stream, limit) == sizeof(void *), "user stream limit");
XQ_ION_LAYOUT_ASSERT(offsetof(struct _ion_user_stream, handler_state) == 2 * sizeof(void *),
                     "user stream handler_state");
XQ_ION_LAYOUT_ASSERT(offsetof(struct _ion_user_stream, handler) == 3 * sizeof(void *), "user stream handler");
/* The store zero-fills the writer options and sets pretty_print only. */
XQ_ION_LAYOUT_ASSERT(offsetof(ION_WRITER_OPTIONS, pretty_print) == 2 * sizeof(int), "writer options pretty_print");
XQ_ION_LAYOUT_ASSERT(sizeof(ION_STRING) == 16 && offsetof(ION_STRING, value) == 8, "ION_STRING layout");
XQ_ION_LAYOUT_ASSERT(IERR_EOF == 4 && IERR_UNEXPECTED_EOF == 20 && IERR_READ_ERROR == 49 &&
                         IERR_INVALID_LOB_TERMINATOR == 53,
                     "Ion error numbers");
#undef XQ_ION_LAYOUT_ASSERT

#endif
