// The digest objects beside the cipher: made and destroyed through the
// extension's cipher operations.
#pragma once

#include "xqeeam.h"

// A "SHA256" digest object, or null (refused or out of memory).
XQCipher* xqeeamCreateDigest(XQHndlp h);
// Whether the object is a digest object.
bool xqeeamIsDigest(XQCipher* object);
void xqeeamDestroyDigest(XQCipher* object);
