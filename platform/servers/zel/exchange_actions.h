// Actions of the stand-in ZEL server that hold a longer exchange with the
// client: the table upload, which asks the client for its data piece by
// piece, and actions that answer after a delay chosen per call.
#pragma once

#include <string>

#include "link.h"
#include "zel.pb-c.h"

namespace zelexchange {

// Runs the action when the name is one of these and returns true; *keepOpen
// is false when the session is to end (the link broke or the action closes
// it). False for any other name.
bool run(const std::string& name, const Zel__Request* req, zelwire::Link& link, bool* keepOpen);

}  // namespace zelexchange
