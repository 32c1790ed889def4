// Appender filters: the facility makes them and destroys them on request.
#include "appender_internal.h"

using namespace xq;

namespace xqk {

namespace {
void destroyFilter(void*, XQLogFilter* filter) {
  record("filter.destroy");
  delete filter;
}
}  // namespace

void installFilterDestroy(Object* facility) { facility->set(LOGF_DESTROY_FILTER, destroyFilter); }

}  // namespace xqk
