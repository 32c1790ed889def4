/*
 * Looks up the kernel's pool-create service by slot to make the pool.
 */
#include "text_support.h"

namespace xqtest {

Pool::Pool(XQHndlp h)
    : pool_(xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "text test pool")) {}

Pool::~Pool() { xq::destroyObject(pool_); }

}  // namespace xqtest
