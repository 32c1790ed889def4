// The file extension's paths and folder listings (operations 13 and 17).
#pragma once

#include "xqioe.h"

// Fills operations 13 to 17 of the record.
void xqioeAddFolderOperations(XQIoeExt* ext);
// The tests' steering, shared with the file operations.
XQIoeTestHooks& xqioeHooks();
