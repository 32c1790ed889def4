// Connected producers: one record per producer connection of a consumer.
#include "xq4asock_consumer.h"
