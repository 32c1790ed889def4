// The socket appender's constants, XML options and the facility's XML
// configuration.
#include "xq4asock_test_fixture.h"

namespace {}  // namespace
