// The S3 stand-in's HTTP mode.
#include "s3_internal.h"

#include "xq/kernel.h"

namespace s3standin {

std::string caFileOption(XQHndlp) { return {}; }
XQStatus httpList(const Settings&, const std::string&, const std::string&, ListingBuilder&) { return XQS3_UNREACHABLE; }
XQStatus httpIsDirectory(const Settings&, const std::string&, const std::string&, uint8_t*) { return XQS3_UNREACHABLE; }
XQStatus httpRead(const Settings&, const std::string&, const std::string&, void*, uint64_t, int64_t, int64_t*) {
  return XQS3_UNREACHABLE;
}
XQStatus httpDelete(const Settings&, const std::string&, const std::string&, uint8_t*) { return XQS3_UNREACHABLE; }
XQStatus httpDeleteDirectory(const Settings&, const std::string&, const std::string&, bool, int64_t*) {
  return XQS3_UNREACHABLE;
}
XQStatus httpPut(const Settings&, const std::string&, const std::string&, const void*, int64_t) {
  return XQS3_UNREACHABLE;
}

}  // namespace s3standin
