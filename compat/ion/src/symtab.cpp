// Symbol tables loaded from a reader's current value: a shared table
// ($ion_shared_symbol_table) numbers its own symbols from 1 after its
// imports, a local one ($ion_symbol_table) from 10, after the system
// symbols.  Names are hashed, so looking up or adding each of n names costs
// O(n) in all.
#include <xqion/ion.h>

#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "symbols.h"

// Ids have no gaps: texts[i] has id first + i, so an entry can't be dropped or reordered without
// renumbering those after it. Imported ids lie below first and have no entry here.
struct _ion_symbol_table {
  SID first = 1;                           // the id of the first own symbol
  std::vector<std::string> texts;          // own symbols in id order ("" unknown)
  xqion::SymbolIds ids;                    // the first id of each text

  // An empty table gives first - 1: 0 for a shared table without imports, 9 for a local one.
  SID max_id() const { return first + static_cast<SID>(texts.size()) - 1; }

  // Appends one slot and reports its id if p_sid is given. A repeated text still takes a slot of
  // its own, though look-ups go on giving its first id.
  iERR add(std::string text, bool known, SID *p_sid) {
    // Tested before the addition below, which would otherwise overflow a signed SID.
    if (max_id() == INT32_MAX) return IERR_NUMERIC_OVERFLOW;
    SID sid = max_id() + 1;
    // Must precede the move of text into texts. An unknown slot stays out of the hash, so no name
    // finds it.
    if (known) ids.add(text, sid);
    texts.push_back(std::move(text));
    if (p_sid) *p_sid = sid;
    return IERR_OK;
  }
};

namespace {

constexpr SID kSystemMaxId = 9;

// Copies nothing: the view holds only as long as the bytes behind s.
std::string_view view(const ION_STRING &s) {
  return std::string_view(reinterpret_cast<const char *>(s.value), static_cast<size_t>(s.length));
}

// The reader stands on a struct; reads its fields, stepping out again.
iERR read_table(hREADER r, ION_SYMBOL_TABLE &t) {
  if (iERR rc = xqion_reader_step_in(r)) return rc;
  // Gathered first and numbered after the loop, since imports may follow symbols in the struct yet
  // take the lower ids.
  std::vector<std::string> symbols;
  std::vector<bool> known;
  int64_t imported = 0;
  for (;;) {
    ION_TYPE type;
    if (iERR rc = xqion_reader_next(r, &type)) return rc;
    if (type == tid_EOF) break;
    ION_STRING name;
    if (xqion_reader_get_field_name(r, &name) != IERR_OK) continue;
    BOOL is_null;
    xqion_reader_is_null(r, &is_null);
    if (is_null || (type != tid_LIST)) continue;
    if (view(name) == "symbols") {
      if (iERR rc = xqion_reader_step_in(r)) return rc;
      for (;;) {
        if (iERR rc = xqion_reader_next(r, &type)) return rc;
        if (type == tid_EOF) break;
        ION_STRING s{};
        xqion_reader_is_null(r, &is_null);
        // An entry that is null or no string still takes a slot, keeping later ids in place: in a
        // local table without imports, ["a", null, "b"] gives a 10 and b 12.
        bool text = type == tid_STRING && !is_null;
        if (text) {
          if (iERR rc = xqion_reader_read_string(r, &s)) return rc;
        }
        symbols.emplace_back(text ? std::string(view(s)) : std::string());
        known.push_back(text);
      }
      if (iERR rc = xqion_reader_step_out(r)) return rc;
    } else if (view(name) == "imports") {
      // No catalog holds the imported tables: their slots keep unknown text.
      if (iERR rc = xqion_reader_step_in(r)) return rc;
      for (;;) {
        if (iERR rc = xqion_reader_next(r, &type)) return rc;
        if (type == tid_EOF) break;
        if (type != tid_STRUCT) continue;
        if (iERR rc = xqion_reader_step_in(r)) return rc;
        // Stays -1 unless a usable max_id turns up; without one the ids the import takes can't be
        // counted, so the load fails.
        int64_t max_id = -1;
        for (;;) {
          if (iERR rc = xqion_reader_next(r, &type)) return rc;
          if (type == tid_EOF) break;
          ION_STRING f;
          xqion_reader_is_null(r, &is_null);
          if (type == tid_INT && !is_null && xqion_reader_get_field_name(r, &f) == IERR_OK && view(f) == "max_id" &&
              xqion_reader_read_int64(r, &max_id) != IERR_OK)
            max_id = -1;
        }
        if (iERR rc = xqion_reader_step_out(r)) return rc;
        if (max_id < 0) return IERR_IMPORT_NOT_FOUND;
        imported += max_id;
        if (imported > INT32_MAX / 2) return IERR_INVALID_SYMBOL_TABLE;
      }
      if (iERR rc = xqion_reader_step_out(r)) return rc;
    }
  }
  if (iERR rc = xqion_reader_step_out(r)) return rc;
  if (static_cast<int64_t>(symbols.size()) > INT32_MAX / 2) return IERR_INVALID_SYMBOL_TABLE;
  // Has to come before the first add, which derives ids from first. A shared table importing 20
  // ids moves first from 1 to 21, so its own two symbols get 21 and 22.
  t.first += static_cast<SID>(imported);
  t.texts.reserve(symbols.size());
  for (size_t i = 0; i < symbols.size(); ++i)
    if (iERR rc = t.add(std::move(symbols[i]), known[i], nullptr)) return rc;
  return IERR_OK;
}

}  // namespace

extern "C" {

// The reader must stand on a non-null struct with one of the two table annotations. Once the
// arguments pass, the handle is null on every failure; on success the caller has to close it.
iERR xqion_symbol_table_load(hREADER hreader, hOWNER owner, hSYMTAB *p_hsymtab) {
  (void)owner;  // each table owns its own memory until closed
  if (!hreader || !p_hsymtab) return IERR_INVALID_ARG;
  *p_hsymtab = nullptr;
  ION_TYPE type;
  BOOL is_null;
  SIZE count;
  if (iERR rc = xqion_reader_get_type(hreader, &type)) return rc;
  if (iERR rc = xqion_reader_is_null(hreader, &is_null)) return rc;
  if (type != tid_STRUCT || is_null) return IERR_INVALID_STATE;
  if (iERR rc = xqion_reader_get_annotation_count(hreader, &count)) return rc;
  bool shared = false, local = false;
  for (SIZE i = 0; i < count; ++i) {
    ION_STRING a;
    if (xqion_reader_get_an_annotation(hreader, i, &a) != IERR_OK) continue;
    shared = shared || view(a) == "$ion_shared_symbol_table";
    local = local || view(a) == "$ion_symbol_table";
  }
  if (!shared && !local) return IERR_NOT_A_SYMBOL_TABLE;
  auto *t = new (std::nothrow) ION_SYMBOL_TABLE;
  if (!t) return IERR_NO_MEMORY;
  // Shared wins when both annotations are present.
  t->first = shared ? 1 : kSystemMaxId + 1;
  iERR rc;
  // The containers can throw when memory runs out; that becomes an error code here instead of
  // crossing the C interface.
  try {
    rc = read_table(hreader, *t);
  } catch (const std::bad_alloc &) {
    rc = IERR_NO_MEMORY;
  }
  // A half-filled table is never handed out.
  if (rc != IERR_OK) {
    delete t;
    return rc;
  }
  *p_hsymtab = t;
  return IERR_OK;
}

// A name that isn't in the table is no error: the call returns IERR_OK and sets UNKNOWN_SID.
iERR xqion_symbol_table_find_by_name(hSYMTAB hsymtab, iSTRING name, SID *p_sid) {
  if (!hsymtab || !name || !p_sid || (name->length > 0 && !name->value) || name->length < 0) return IERR_INVALID_ARG;
  *p_sid = hsymtab->ids.find(view(*name));
  return IERR_OK;
}

iERR xqion_symbol_table_add_symbol(hSYMTAB hsymtab, iSTRING name, SID *p_sid) {
  if (!hsymtab || !name || (name->length > 0 && !name->value) || name->length < 0) return IERR_INVALID_ARG;
  // Adding a name already present returns its first id and leaves the table unchanged, so
  // repeating a call is harmless.
  SID known = hsymtab->ids.find(view(*name));
  if (known != UNKNOWN_SID) {
    if (p_sid) *p_sid = known;
    return IERR_OK;
  }
  try {
    return hsymtab->add(std::string(view(*name)), true, p_sid);
  } catch (const std::bad_alloc &) {
    return IERR_NO_MEMORY;
  }
}

iERR xqion_symbol_table_close(hSYMTAB hsymtab) {
  if (!hsymtab) return IERR_INVALID_ARG;
  delete hsymtab;
  return IERR_OK;
}

}  // extern "C"
