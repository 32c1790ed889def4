/*
 * Exact values of what the reader checks but does not decode, for tests and
 * dumps only: an int of any size as decimal digits ("-123"), a decimal as
 * signed coefficient digits and exponent ("-150d-2", "-0d0"), a timestamp as
 * its canonical text ("2007-02-23T12:14:33.079-08:00", "2007T", "...Z" for
 * +00:00).  The text lives until the reader moves.
 */
#ifndef XQION_EXACT_H
#define XQION_EXACT_H

#include <xqion/ion.h>

#ifdef __cplusplus
extern "C" {
#endif

XQION_API iERR xqion_reader_exact_text(hREADER hreader, iSTRING p_value);

#ifdef __cplusplus
}
#endif
#endif
