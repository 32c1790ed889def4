// The program's servers, each started once on first use.
#include "s2_fixture.h"

namespace xqtest {

xq::test::MariaDbServer& mariaDb() {
  static xq::test::MariaDbServer server;
  return server;
}

xq::test::MySqlFake& mysqlFake() {
  static xq::test::MySqlFake fake(kFakePassword);
  return fake;
}

}  // namespace xqtest
