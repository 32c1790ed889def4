// Commands in their wire form, made by the distribution's client library
// (its formatter is the format language callers write: %s, %b, %d, ...).
#pragma once

#include <cstdarg>
#include <cstddef>

namespace xqrc {

class FormattedCommand {
public:
    FormattedCommand() = default;
    FormattedCommand(const FormattedCommand &) = delete;
    FormattedCommand &operator=(const FormattedCommand &) = delete;
    ~FormattedCommand();

    // false when the format is invalid.
    bool format(const char *fmt, va_list ap);
    bool formatArgv(int argc, const char **argv, const size_t *argvlen);

    const char *data() const { return data_; }
    size_t size() const { return size_; }
    // The number of arguments the command carries (0 for none).
    long argumentCount() const;

private:
    char *data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace xqrc
