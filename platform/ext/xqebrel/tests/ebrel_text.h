// XQChar text kept alive for a broker client block, and an outgoing message
// block with its texts.
#pragma once

#include <string>

#include "kernel_fixture.h"
#include "xqebrel.h"

namespace xqtest {

struct Text {
  std::u32string s;
  XQEbrelText t() const { return {reinterpret_cast<const XQChar*>(s.data()), static_cast<int64_t>(s.size())}; }
};

// A UTF-8 body to an address with a subject; the body stays the caller's.
struct OutgoingMessage {
  OutgoingMessage(const std::string& body, const std::string& address, const std::string& subject)
      : addressText{u32(address)}, subjectText{u32(subject)} {
    parms.encoding = 20;
    parms.body = body.data();
    parms.bodyLength = static_cast<int64_t>(body.size());
    parms.address = addressText.t();
    parms.subject = subjectText.t();
  }
  OutgoingMessage(const OutgoingMessage&) = delete;
  OutgoingMessage& operator=(const OutgoingMessage&) = delete;

  Text addressText, subjectText;
  XQEbrelMessageParms parms{};
};

}  // namespace xqtest
