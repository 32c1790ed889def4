// The format extension's services object (xqefmt_services.h).
#pragma once

#include "xqefmt.h"

// A new services object of the shape asked for, or null.
XQFmtServices* xqefmtMakeServices(bool tableShape);
