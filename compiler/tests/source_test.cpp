#include "xqimc_fixture.h"
