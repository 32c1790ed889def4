// Commands in their wire form ("*<n>\r\n" and n "$<len>\r\n<bytes>\r\n"),
// made from the format language callers write (%s, %b, %%, and the printf
// directives for integers and doubles) or from an argument vector.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace xqrc {

enum class FormatResult { Ok, InvalidFormat, InvalidArguments };

// The error text of a refused command.
inline const char *formatErrorText(FormatResult r) {
    return r == FormatResult::InvalidFormat ? "Invalid format string" : "Invalid command arguments";
}

// Appends the command to `out`.  On failure `out` is as it was.  `argc`
// receives the number of arguments the command carries (0 for none).
FormatResult appendFormat(std::string &out, const char *fmt, va_list ap, long *argc);
FormatResult appendArgv(std::string &out, int argc, const char **argv, const size_t *argvlen);

// A command of its own, for the cluster client which keeps each command
// until its reply has come.
class FormattedCommand {
public:
    FormatResult format(const char *fmt, va_list ap) {
        text_.clear();
        return appendFormat(text_, fmt, ap, &argc_);
    }
    FormatResult formatArgv(int argc, const char **argv, const size_t *argvlen);

    const char *data() const { return text_.data(); }
    size_t size() const { return text_.size(); }
    long argumentCount() const { return argc_; }

private:
    std::string text_;
    long argc_ = 0;
};

}  // namespace xqrc
