// Placement of code by how often it runs.
//
// XQ_HOT marks a function that runs for every logged event. GCC puts such
// functions in .text.hot, which the linker gathers in one place, so one event
// walks a few neighbouring code pages instead of pages spread over the whole
// image (a system call on the way may empty the TLB, and then each page
// touched afterwards costs a walk of the page tables).
// XQ_APART keeps the rarer part of a hot function, split out into a
// function of its own, from being folded back into it.
#pragma once

#if defined(__GNUC__)
#define XQ_HOT __attribute__((hot))
#define XQ_APART __attribute__((noinline))
#else
#define XQ_HOT
#define XQ_APART
#endif
