// The only file that sees the distribution's client library: it lends us its
// command formatter.  Its header declares types under the same names as our
// own API, so no header of ours is included here.
#include "format.h"

#include <hiredis/hiredis.h>

#include <cstdlib>

namespace xqrc {

FormattedCommand::~FormattedCommand() { redisFreeCommand(data_); }

bool FormattedCommand::format(const char *fmt, va_list ap) {
    if (fmt == nullptr) return false;
    char *out = nullptr;
    int n = redisvFormatCommand(&out, fmt, ap);
    if (n < 0) return false;
    redisFreeCommand(data_);
    data_ = out;
    size_ = static_cast<size_t>(n);
    return true;
}

bool FormattedCommand::formatArgv(int argc, const char **argv, const size_t *argvlen) {
    if (argc < 0 || argv == nullptr) return false;
    for (int i = 0; i < argc; ++i)
        if (argv[i] == nullptr) return false;
    char *out = nullptr;
    int n = redisFormatCommandArgv(&out, argc, argv, argvlen);
    if (n < 0) return false;
    redisFreeCommand(data_);
    data_ = out;
    size_ = static_cast<size_t>(n);
    return true;
}

long FormattedCommand::argumentCount() const {
    // The formatter always writes "*<count>\r\n" first.
    if (size_ < 4 || data_[0] != '*') return 0;
    return std::strtol(data_ + 1, nullptr, 10);
}

}  // namespace xqrc
