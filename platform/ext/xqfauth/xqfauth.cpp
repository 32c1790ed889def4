// The file-permission extension: setting a file to its owner alone.
#include "xqfauth.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>

#include "objects.h"
#include "extension.h"

namespace {

// Offers one named operation through a lookup: the caller passes a name, gets back a function
// pointer and a parameter block, and calls that function to leave an existing file readable and
// writable by its owner alone.
uint64_t gParms[4];  // the operation's parameter block; nothing in it is read

XQStatus setFileSecurity(XQFauthExt*, const XQChar* name, int64_t length, int32_t mode, void*, XQJnl*) {
  if (!name || length <= 0 || mode != XQFAUTH_OWNER_ONLY) return XQS_INVALID;
  const std::string path = xqso::toUtf8(name, length);
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link. The mode is
  // then set through the descriptor, so it lands on the file that was opened even if the path is
  // renamed in between.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return XQFAUTH_FAILED;
  const int rc = ::fchmod(fd, S_IRUSR | S_IWUSR);
  ::close(fd);
  return rc == 0 ? 0 : XQFAUTH_FAILED;
}

XQStatus lookup(XQFauthExt*, const XQChar* name, int64_t length, void** operation, void** parms) {
  if (!operation || !parms) return XQS_INVALID;
  *operation = nullptr;
  *parms = nullptr;
  if (!name || xqso::toUtf8(name, length) != "xqfauthSetFileSecurity") return XQFAUTH_NO_OPERATION;
  *operation = reinterpret_cast<void*>(setFileSecurity);
  *parms = gParms;
  return 0;
}

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* xqfauth(XQHndlp h, XQJnl*) {
  auto* ext = xqso::newExtension<XQFauthExt>("xqfauth", h);
  if (!ext) return nullptr;
  ext->lookup = lookup;
  return &ext->hdr;
}
