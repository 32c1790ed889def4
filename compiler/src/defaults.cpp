// The broker's default operations on a back end's compiler object: macros,
// external symbols, source text, the source file name and structure
// declarations with explicit padding.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "broker.h"
#include "format.h"
#include "xq/kernel.h"

using namespace xq;

namespace imc {

// Gathers what a back end later compiles: macro lines, external symbols and source text, each
// created on first use if it is not there yet. Code that grows these runs inside guarded, so
// running out of memory comes back as a status. Structure declarations are built on top of the
// compiler's own formatSource and appendSource entries, with padding added wherever the compiler's
// natural alignment would not reach the wanted offset. Pool blocks hold only the file name and
// large member tables.
void* poolAlloc(XQPool* pool, size_t size, bool zero) {
  if (!pool) return nullptr;
  return slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, size, zero ? uint32_t{POOL_ZERO_FILL} : 0u);
}

// Accepting null lets setSourceFileName release its old name without checking whether there was
// one.
void poolFree(XQPool* pool, void* block) {
  if (pool && block) slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, block);
}

namespace {

// The texts grow through the standard library; running out of memory there
// is reported as 0x803FC002 instead of escaping as an exception.
template <class F>
XQStatus guarded(F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return XQS_NOMEM;
  }
}

// May throw bad_alloc, so callers run it inside guarded.
xqimcText& sourceText(xqimc_compiler_private* p) {
  if (!p->source) p->source = new xqimcText();
  return *p->source;
}

// Appends the text and, when asked, a line feed unless the text already ends
// with one. An empty text gets no line feed: it adds no line.
void appendLine(xqimc_compiler_private* p, uint8_t addNewline, const char* text, size_t length) {
  xqimcText& s = sourceText(p);
  s.append(text, length);
  if (addNewline && length > 0 && text[length - 1] != '\n') s.push_back('\n');
}

XQStatus formatInto(xqimc_compiler_private* p, uint8_t addNewline, const char* format, va_list ap) {
  if (!format) return XQS_INVALID;
  va_list measure;
  // Reading a va_list uses it up, so measuring and writing each work on a copy and ap stays intact
  // for its owner.
  va_copy(measure, ap);
  const int64_t n = cvsprintf(format, measure);
  va_end(measure);
  // One byte more than measured, for the terminator; only the written bytes are appended.
  std::string buffer(static_cast<size_t>(n) + 1, '\0');
  va_list write;
  va_copy(write, ap);
  const int64_t written = xqimcvsprintf(p, buffer.data(), format, write);
  va_end(write);
  appendLine(p, addNewline, buffer.data(), static_cast<size_t>(written));
  return 0;
}

}  // namespace

XQStatus defineMacro(xqimc_compiler* c, const char* definition) {
  xqimc_compiler_private* p = priv(c);
  if (!definition) return XQS_INVALID;
  return guarded([&] {
    // The line is written whole, however long the definition.
    std::string line = "#define ";
    // Splits at the first "=" only: "N=4" gives "#define N 4", "A=b=c" gives "#define A b=c", and
    // a bare "DEBUG" gives "#define DEBUG 1".
    if (const char* eq = std::strchr(definition, '=')) {
      line.append(definition, static_cast<size_t>(eq - definition));
      line.push_back(' ');
      line.append(eq + 1);
    } else {
      line.append(definition);
      line.append(" 1");
    }
    line.push_back('\n');
    if (!p->macros) p->macros = new xqimcText();
    p->macros->append(line);
    return XQStatus{0};
  });
}

XQStatus defineExtern(xqimc_compiler* c, const char* name, void* address) {
  xqimc_compiler_private* p = priv(c);
  if (!name) return XQS_INVALID;
  return guarded([&] {
    // The map is made on the first symbol, so a compiler without externals may have none.
    if (!p->externs) p->externs = new xqimcExternMap();
    p->externs->emplace(name, address);  // a name already present keeps its first address
    return XQStatus{0};
  });
}

XQStatus defineExternList(xqimc_compiler* c, const xqimcExternalDefinition* list, int64_t count) {
  // Without a list only a count of 0 is accepted; -1 needs a list in which to find the end.
  if (!list) return count == 0 ? 0 : XQS_INVALID;
  XQStatus first = 0;
  for (int64_t i = 0; count == -1 ? list[i].name != nullptr : i < count; ++i) {
    // Goes through the compiler's table, so a back end's own defineExtern is used. A failure
    // doesn't stop the loop: later entries are still tried, and the first bad status is returned.
    const XQStatus st = c->defineExtern(c, list[i].name, list[i].address);
    if (st != 0 && first == 0) first = st;
  }
  return first;
}

XQStatus defineExternNoSupp(xqimc_compiler*, const char*, void*) { return XQIMC_NOT_SUPPORTED; }

XQStatus defineExternListNoSupp(xqimc_compiler*, const xqimcExternalDefinition*, int64_t) {
  // Refuses even an empty list, for which defineExternList would return 0.
  return XQIMC_NOT_SUPPORTED;
}

void setSourceFileName(xqimc_compiler* c, const XQChar* name, int64_t length) {
  xqimc_compiler_private* p = priv(c);
  // Counted on each call, even when the name is empty or its copy cannot be allocated.
  ++p->options.slot[XQIMC_OPT_FILENAME_SET];
  XQChar* copy = nullptr;
  if (name && length > 0) {
    // length counts characters, so the block is sized in XQChars with one more for the terminator
    // written below.
    copy = static_cast<XQChar*>(poolAlloc(p->pool, static_cast<size_t>(length + 1) * sizeof(XQChar), false));
    if (copy) {
      std::memcpy(copy, name, static_cast<size_t>(length) * sizeof(XQChar));
      copy[length] = 0;
    }
  } else {
    // An empty name: a one-character block holding the terminator.
    copy = static_cast<XQChar*>(poolAlloc(p->pool, sizeof(XQChar), true));
  }
  // Freed only after the copy is made, so name may point into the current file name. If the
  // allocation failed, the old name is gone too and the field becomes null.
  poolFree(p->pool, const_cast<XQChar*>(p->sourceFileName));
  p->sourceFileName = copy;
}

const XQChar* getSourceFileName(xqimc_compiler* c) {
  const XQChar* name = priv(c)->sourceFileName;
  return name && name[0] != 0 ? name : nullptr;
}

XQStatus appendSource(xqimc_compiler* c, uint8_t addNewline, const char* text, int64_t length) {
  // A null text is fine if it stands for nothing: length 0, or -1 for "measure it".
  if (!text) return length == 0 || length == -1 ? 0 : XQS_INVALID;
  const size_t n = length == -1 ? std::strlen(text) : static_cast<size_t>(length);
  if (length < -1) return XQS_INVALID;
  return guarded([&] {
    appendLine(priv(c), addNewline, text, n);
    return XQStatus{0};
  });
}

XQStatus formatSourceArgs(xqimc_compiler* c, uint8_t addNewline, const char* format, va_list ap) {
  return guarded([&] { return formatInto(priv(c), addNewline, format, ap); });
}

XQStatus formatSource(xqimc_compiler* c, uint8_t addNewline, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const XQStatus st = formatSourceArgs(c, addNewline, format, ap);
  va_end(ap);
  return st;
}

const char* getSource(xqimc_compiler* c) {
  xqimc_compiler_private* p = priv(c);
  // The pointer refers to the live text, so a later append or clear can make it stale.
  return p->source ? p->source->c_str() : "";
}

int64_t getSourceLen(xqimc_compiler* c) {
  xqimc_compiler_private* p = priv(c);
  return p->source ? static_cast<int64_t>(p->source->size()) : 0;
}

XQStatus clearSource(xqimc_compiler* c) {
  xqimc_compiler_private* p = priv(c);
  if (p->source) {
    xqimcText().swap(*p->source);  // a new empty text; the prologue and macros stay
    return 0;
  }
  // With no text yet, an empty one is created, which can itself run out of memory.
  return guarded([&] {
    sourceText(p);
    return XQStatus{0};
  });
}

XQStatus getLastError(xqimc_compiler* c) { return priv(c)->lastError; }

XQStatus linkModuleNoSupp(xqimc_compiler*, xqimcCompilerParms*, const void*, int64_t) { return 0; }

// ---------------------------------------------------------------------------
// Structure declarations.

namespace {

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

bool isIdentByte(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_';
}

bool isBlank(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f'; }

}  // namespace

// Reads the type at the start of a declaration format. The result decides whether writeStructure
// can leave a gap to the compiler or must spell it out.
int64_t guessAlignment(const char* format) {
  if (!format) return 8;
  const char* p = format;
  while (isBlank(*p)) ++p;
  // Drops leading qualifiers in any order, so "unsigned long int64_t" is judged by "int64_t" and
  // "unsigned short" by "short".
  for (;;) {
    if (startsWith(p, "unsigned ")) p += 9;
    else if (startsWith(p, "long ")) p += 5;
    else if (startsWith(p, "int ")) p += 4;
    else break;
  }
  // The alignment of a nested type can't be told from its name; 1 makes writeStructure write out
  // any gap before it.
  if (startsWith(p, "struct") || startsWith(p, "union")) return 1;
  // Folds unsigned names onto signed ones: "uint32_t" is looked up as "int32_t" and gives 4.
  if (*p == 'u') ++p;
  const char* ident = p;
  while (isIdentByte(*p)) ++p;
  const std::string name(ident, static_cast<size_t>(p - ident));
  while (isBlank(*p) || *p == '(') ++p;
  // The type name is followed by "*" for a pointer, also in the form "char (*", because blanks and
  // "(" were skipped; a pointer aligns to 8 whatever it points to.
  if (*p == '*' || name.rfind("int64_t", 0) == 0) return 8;
  if (name == "int32_t") return 4;
  if (name == "int16_t" || name == "short") return 2;
  if (name == "char" || name == "int8_t") return 1;
  if (name == "XQMemSize" || name == "XQStrSize" || name == "double") return 8;
  if (name == "float") return 4;
  return 8;
}

namespace {

enum : int64_t { LOCAL_MEMBERS = 100 };

XQStatus writePad(xqimc_compiler* c, int64_t at, int64_t bytes) {
  // Pads are named after their offset, which keeps the names distinct within a structure.
  return c->formatSource(c, 0, "   char XQGpad%d[%d];\n", static_cast<int>(at), static_cast<int>(bytes));
}

// Writes one structure; on an overlap the source is cut back by the caller.
XQStatus writeStructure(xqimc_compiler* c, const xqimcStructureDefinition& def,
                        const xqimcMemberDefinition** members, int64_t n) {
  // Sorts the pointers only; the caller's member table is const and keeps its order. The walk
  // below needs rising offsets.
  std::sort(members, members + n,
            [](const xqimcMemberDefinition* a, const xqimcMemberDefinition* b) { return a->offset < b->offset; });
  XQStatus st = c->formatSource(c, 0, "\nstruct %s\n{\n", def.name);
  int64_t running = 0;
  for (int64_t i = 0; i < n && st == 0; ++i) {
    const xqimcMemberDefinition& m = *members[i];
    if (m.offset != running) {
      const int64_t align = guessAlignment(m.format);
      // Rounds running up to the next multiple of align. With running 1 and an int32_t, (1 + 3) /
      // 4 * 4 = 4: an offset of 4 needs no pad, but an offset of 8 gets "char XQGpad1[7]".
      const int64_t aligned = (running + align - 1) / align * align;
      if (m.offset == aligned) {
        running = m.offset;
      } else if (m.offset < running) {
        // The member starts inside the one before it. Its structure is already partly written, so
        // the caller must cut the text back.
        return XQIMC_MEMBER_OVERLAP;
      } else {
        st = writePad(c, running, m.offset - running);
        running = m.offset;
      }
    }
    if (st == 0) st = c->formatSource(c, 0, "   ");
    // The member's declaration is itself the format string and receives the name first, then the
    // size.
    if (st == 0) st = c->formatSource(c, 0, m.format ? m.format : "", m.name, m.size);
    if (st == 0) {
      const size_t len = m.format ? std::strlen(m.format) : 0;
      // Adds the semicolon only if the format doesn't bring its own.
      st = c->appendSource(c, 0, len > 0 && m.format[len - 1] == ';' ? "\n" : ";\n", -1);
    }
    running += m.size;
  }
  // Tail padding up to the declared size: members ending at 12 in a structure of 16 give "char
  // XQGpad12[4]".
  if (st == 0 && def.size != running) st = writePad(c, running, def.size - running);
  if (st == 0) st = c->appendSource(c, 0, "};\n", -1);
  return st;
}

}  // namespace

XQStatus defineStructureList(xqimc_compiler* c, const xqimcStructureDefinition* list, int64_t count) {
  xqimc_compiler_private* p = priv(c);
  if (!list) return count == 0 ? 0 : XQS_INVALID;
  for (int64_t i = 0; count == -1 ? list[i].name != nullptr : i < count; ++i) {
    const xqimcStructureDefinition& def = list[i];
    int64_t n = 0;
    // A null member table counts as no members, so a nonzero size is then filled by one pad from
    // offset 0.
    if (def.members)
      while (def.members[n].name) ++n;
    const xqimcMemberDefinition* local[LOCAL_MEMBERS];
    const xqimcMemberDefinition** members = local;
    // Up to 100 member pointers fit on the stack; from 101 on the table comes from the pool and is
    // freed right after writing.
    if (n > LOCAL_MEMBERS) {
      members = static_cast<const xqimcMemberDefinition**>(
          poolAlloc(p->pool, static_cast<size_t>(n) * sizeof(*members), false));
      if (!members) return XQS_NOMEM;
    }
    for (int64_t k = 0; k < n; ++k) members[k] = &def.members[k];
    // Remembers where this structure begins, so that an overlap can remove it without touching
    // earlier ones.
    const size_t mark = static_cast<size_t>(getSourceLen(c));
    const XQStatus st = writeStructure(c, def, members, n);
    if (members != local) poolFree(p->pool, members);
    if (st != 0) {
      if (st == XQIMC_MEMBER_OVERLAP && p->source) p->source->resize(mark);
      return st;
    }
  }
  return 0;
}

}  // namespace imc
