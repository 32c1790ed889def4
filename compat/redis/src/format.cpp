// The command formatter.  A format is read twice: once to check it whole and
// measure every argument, once to write the command straight into the
// caller's buffer, so that a format that is wrong anywhere writes nothing and
// a good one costs no allocation of its own.
#include "format.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <vector>

namespace xqrc {

namespace {

// A printf directive as written in the format ("%-08.3lld"), ready for
// snprintf, and the type of the argument it takes.
struct Directive {
    enum Kind { Int, Long, LongLong, Double } kind = Int;
    const char *start;  // the '%'
    size_t len;
};

// Reads the printf directive whose '%' is at p[-1]; returns the character
// after it, or null for anything but a complete directive of the language:
// flags, width, precision, then an integer conversion with an optional hh, h,
// l or ll, or a double conversion without one.
const char *parseDirective(const char *p, Directive *d) {
    const char *start = p - 1;
    while (*p != '\0' && std::strchr("#0-+ ", *p) != nullptr) ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '.') {
        ++p;
        while (*p >= '0' && *p <= '9') ++p;
    }
    d->kind = Directive::Int;
    if (p[0] == 'h' && p[1] == 'h') {
        p += 2;
    } else if (p[0] == 'h') {
        p += 1;
    } else if (p[0] == 'l' && p[1] == 'l') {
        d->kind = Directive::LongLong;
        p += 2;
    } else if (p[0] == 'l') {
        d->kind = Directive::Long;
        p += 1;
    } else if (*p != '\0' && std::strchr("eEfFgGaA", *p) != nullptr) {
        d->kind = Directive::Double;
    }
    const char *conversions = d->kind == Directive::Double ? "eEfFgGaA" : "diouxX";
    if (*p == '\0' || std::strchr(conversions, *p) == nullptr) return nullptr;
    ++p;
    d->start = start;
    d->len = static_cast<size_t>(p - start);
    return p;
}

// The text of a printf directive, taking its argument from ap.
class Printed {
public:
    Printed(const Directive &d, va_list *ap) {
        // The directive on its own, NUL-terminated.
        char shortText[32];
        std::string longText;
        const char *text = shortText;
        if (d.len < sizeof shortText) {
            std::memcpy(shortText, d.start, d.len);
            shortText[d.len] = '\0';
        } else {
            longText.assign(d.start, d.len);
            text = longText.c_str();
        }
        switch (d.kind) {
            case Directive::Int: print(text, va_arg(*ap, int)); break;
            case Directive::Long: print(text, va_arg(*ap, long)); break;
            case Directive::LongLong: print(text, va_arg(*ap, long long)); break;
            case Directive::Double: print(text, va_arg(*ap, double)); break;
        }
    }
    const char *data() const { return large_.empty() ? small_ : large_.data(); }
    size_t size() const { return size_; }

private:
    template <class T>
    void print(const char *text, T value) {
        int n = std::snprintf(small_, sizeof small_, text, value);
        if (n < 0) n = 0;
        size_ = static_cast<size_t>(n);
        if (size_ >= sizeof small_) {
            large_.resize(size_ + 1);
            std::snprintf(large_.data(), large_.size(), text, value);
        }
    }
    char small_[64];
    std::string large_;
    size_t size_ = 0;
};

// Calls sink.text() for every piece of every argument and sink.endArg() after
// each argument.  Arguments are separated by blanks; a directive starts an
// argument even when it expands to nothing.
template <class Sink>
FormatResult walk(const char *fmt, va_list *ap, Sink &sink) {
    bool inArg = false;
    for (const char *c = fmt; *c != '\0'; ++c) {
        if (*c == ' ') {
            if (inArg) sink.endArg();
            inArg = false;
            continue;
        }
        inArg = true;
        if (*c != '%') {
            const char *run = c;
            while (c[1] != '\0' && c[1] != ' ' && c[1] != '%') ++c;
            sink.text(run, static_cast<size_t>(c - run) + 1);
            continue;
        }
        switch (*++c) {
            case 's': {
                const char *s = va_arg(*ap, const char *);
                if (s == nullptr) return FormatResult::InvalidArguments;
                sink.text(s, std::strlen(s));
                break;
            }
            case 'b': {
                const char *s = va_arg(*ap, const char *);
                const size_t n = va_arg(*ap, size_t);
                if (s == nullptr && n != 0) return FormatResult::InvalidArguments;
                sink.text(s, n);
                break;
            }
            case '%':
                sink.text("%", 1);
                break;
            default: {
                Directive d;
                const char *after = parseDirective(c, &d);
                if (after == nullptr) return FormatResult::InvalidFormat;
                Printed printed(d, ap);
                sink.text(printed.data(), printed.size());
                c = after - 1;
                break;
            }
        }
    }
    if (inArg) sink.endArg();
    return FormatResult::Ok;
}

// The lengths of a command's arguments; most commands have a few.
class Lengths {
public:
    void push(size_t n) {
        if (count_ < kInline)
            inline_[count_] = n;
        else
            more_.push_back(n);
        ++count_;
    }
    size_t operator[](size_t i) const { return i < kInline ? inline_[i] : more_[i - kInline]; }
    size_t count() const { return count_; }

private:
    static constexpr size_t kInline = 16;
    size_t inline_[kInline];
    std::vector<size_t> more_;
    size_t count_ = 0;
};

size_t digits(size_t n) {
    size_t d = 1;
    while (n >= 10) {
        n /= 10;
        ++d;
    }
    return d;
}

// "<prefix><n>\r\n"
void appendHeader(std::string &out, char prefix, size_t n) {
    char buf[24];
    buf[0] = prefix;
    char *end = std::to_chars(buf + 1, buf + sizeof buf - 2, n).ptr;
    end[0] = '\r';
    end[1] = '\n';
    out.append(buf, static_cast<size_t>(end + 2 - buf));
}

size_t wireSize(const Lengths &lengths) {
    size_t total = 3 + digits(lengths.count());
    for (size_t i = 0; i < lengths.count(); ++i) total += 5 + digits(lengths[i]) + lengths[i];
    return total;
}

struct Measure {
    Lengths lengths;
    size_t current = 0;
    void text(const char *, size_t n) { current += n; }
    void endArg() {
        lengths.push(current);
        current = 0;
    }
};

struct Write {
    std::string &out;
    const Lengths &lengths;
    size_t index = 0;
    bool started = false;
    void text(const char *s, size_t n) {
        if (!started) appendHeader(out, '$', lengths[index]);
        started = true;
        out.append(s, n);
    }
    void endArg() {
        out.append("\r\n", 2);
        ++index;
        started = false;
    }
};

// Appends in full or not at all.
template <class F>
void appendWhole(std::string &out, F write) {
    const size_t before = out.size();
    try {
        write();
    } catch (...) {
        out.resize(before);
        throw;
    }
}

}  // namespace

FormatResult appendFormat(std::string &out, const char *fmt, va_list ap, long *argc) {
    *argc = 0;
    if (fmt == nullptr) return FormatResult::InvalidFormat;
    Measure measure;
    va_list first;
    va_copy(first, ap);
    const FormatResult checked = walk(fmt, &first, measure);
    va_end(first);
    if (checked != FormatResult::Ok) return checked;

    appendWhole(out, [&] {
        out.reserve(out.size() + wireSize(measure.lengths));
        appendHeader(out, '*', measure.lengths.count());
        Write write{out, measure.lengths};
        va_list second;
        va_copy(second, ap);
        walk(fmt, &second, write);
        va_end(second);
    });
    *argc = static_cast<long>(measure.lengths.count());
    return FormatResult::Ok;
}

FormatResult appendArgv(std::string &out, int argc, const char **argv, const size_t *argvlen) {
    if (argc < 0 || (argc > 0 && argv == nullptr)) return FormatResult::InvalidArguments;
    for (int i = 0; i < argc; ++i)
        if (argv[i] == nullptr && (argvlen == nullptr || argvlen[i] != 0)) return FormatResult::InvalidArguments;
    appendWhole(out, [&] {
        appendHeader(out, '*', static_cast<size_t>(argc));
        for (int i = 0; i < argc; ++i) {
            const size_t n = argvlen != nullptr ? argvlen[i] : std::strlen(argv[i]);
            appendHeader(out, '$', n);
            out.append(argv[i] != nullptr ? argv[i] : "", n);
            out.append("\r\n", 2);
        }
    });
    return FormatResult::Ok;
}

FormatResult FormattedCommand::formatArgv(int argc, const char **argv, const size_t *argvlen) {
    text_.clear();
    argc_ = 0;
    FormatResult r = appendArgv(text_, argc, argv, argvlen);
    if (r == FormatResult::Ok) argc_ = argc;
    return r;
}

}  // namespace xqrc
