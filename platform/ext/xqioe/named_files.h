// The file extension's operations on files named by XQChar text.
#pragma once

#include "xqioe.h"
#include "xqioe_files.h"

extern const XQIoeNamedFiles xqioeNamedFiles;
