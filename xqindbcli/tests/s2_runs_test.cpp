// Model runs, data steps and actions against the scripted fake.
#include <gtest/gtest.h>

#include "s2_fixture.h"

namespace xqtest {
namespace {}  // namespace
}  // namespace xqtest
