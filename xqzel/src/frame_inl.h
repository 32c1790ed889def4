// The "WithError" construction frame (declared in frame.h).
#pragma once

#include "plov_host.h"
#include "xq/log.h"
#include "zelz.h"

namespace zel {

// Writes a temporary error object's text to its journal at severity 4, so
// that its IO device prints it to standard error.
void reportToJournal(ZELError* error);

template <class Construct>
void* constructWithError(const Kind& kind, const char* options, ZELError* error, Construct construct) {
  XQHndlp h = InitializeXQ(nullptr);
  if (!h) {
    plov_error(NO_HANDLE, -1, PLOV_RUNTIME_ERROR);
    return nullptr;
  }
  ZELError* temporary = nullptr;
  if (error) {
    error->hdr.lastError[0] = '\0';
  } else {
    temporary = zelErrorCreate(options);
    if (!temporary) {
      plov_error(NO_ERROR_OBJECT, -1, PLOV_RUNTIME_ERROR);
      return nullptr;
    }
    error = temporary;
  }
  void* object = nullptr;
  {
    Morph morph(h);
    Frame frame;
    if (begin(kind, options, frame, morph)) object = construct(frame, &error->hdr);
  }
  if (temporary) {
    reportToJournal(temporary);
    zelErrorDestroy(temporary);
  }
  return object;
}

}  // namespace zel
