// Subset schemas in Ion: a SCHEMA mark, then one annotated declaration per
// root member, each a type symbol or an explicit struct with its members.
#include <cstring>
#include <string>

#include "subset_schema.h"
#include "xq/log.h"
#include "xq/status.h"

using namespace xq;
using namespace xqn;

namespace {

// Builds a schema's types from an Ion stream. parseSubsetSchema checks the mark, whose id in the
// symbol table is kSchemaSid, then takes the annotated values one by one: a symbol goes to
// readSymbolType, a struct to readExplictType, which calls itself for nested structs, and the
// finished type becomes a member of the root. All three work on one symbol table, loaded anew for
// each parse, that holds the kind names, the mark and the names declared so far. A declaration
// must therefore come before the symbols that refer to it.
constexpr SID kSchemaSid = 9;

// A refusal whose journaled status differs from the returned one.
XQStatus refused(SubsetSchema* s, XQJnl* jnl, const char* op, XQStatus journaled, XQStatus returned) {
  DS_FAIL(s, jnl, op, journaled);
  return returned;
}

}  // namespace

extern "C" {

// The reader must already stand on the symbol. Its text, not the id it has in the stream, is
// looked up in the table, and the id found there decides between a new type of a basic kind, a
// derived type and a refusal.
XQStatus readSymbolType(SubsetSchema* s, SchemaType** out, hREADER reader, hSYMTAB table, XQJnl* jnl) {
  XQ_LOG(s->ext->logger, XQ_LOG_TRACE, ">> readSymbolType(%p)", reader);
  if (out) *out = nullptr;
  if (!out || !reader || !table) {
    DS_FAIL(s, jnl, "readSymbolType", NESTED_NULL_ARGUMENT);
    return NESTED_NULL_ARGUMENT;
  }
  ION_SYMBOL symbol{};
  if (const iERR err = ion_reader_read_ion_symbol(reader, &symbol))
    return ionFailed(s, jnl, "readSymbolType", "ion_reader_read_ion_symbol", err);
  SID sid = UNKNOWN_SID;
  if (const iERR err = ion_symbol_table_find_by_name(table, &symbol.value, &sid))
    return ionFailed(s, jnl, "readSymbolType", "ion_symbol_table_find_by_name", err);
  const char* text = reinterpret_cast<const char*>(symbol.value.value);
  // Ion strings carry a length and no terminator, so the length travels with the text; a symbol
  // without text counts as length 0.
  const int length = symbol.value.value ? int(symbol.value.length) : 0;
  XQStatus rc = 0;
  // The cast works because the table gives the kind names the same ids as the NestedID values, so
  // the two must stay in step.
  if (sid >= NID_STRUCT && sid <= NID_BOOL) {
    if ((rc = createType(s, NestedID(sid), out, jnl)) != 0) callFailed(s, jnl, "readSymbolType", "createType", rc);
  } else if (sid == UNKNOWN_SID || sid == kSchemaSid) {
    DS_FAIL(s, jnl, "readSymbolType", SS_BAD_SYMBOL, length, text ? text : "");
    rc = SS_BAD_SYMBOL_RC;
  } else {
    XQU8String name;
    transientString(s->ext, &name, text, length);
    if ((rc = deriveType(s, &name, out, jnl)) != 0) callFailed(s, jnl, "readSymbolType", "deriveType", rc);
  }
  XQ_LOG(s->ext->logger, XQ_LOG_TRACE, "<< 0x%x=readSymbolType(type=%p)", rc, *out);
  return rc;
}

// Reads a struct by position: the value of the first field is the type symbol, the second, if
// there is one, holds the members. Field names at this level are not looked at. The reader stands
// on the struct at entry and is stepped back out of it at the end, on failure too, so the caller
// can go on with its next value.
XQStatus readExplictType(SubsetSchema* s, SchemaType** out, hREADER reader, hSYMTAB table, XQJnl* jnl) {
  XQ_LOG(s->ext->logger, XQ_LOG_TRACE, ">> readExplictType(%p)", reader);
  if (out) *out = nullptr;
  if (!out || !reader || !table) {
    DS_FAIL(s, jnl, "readExplictType", NESTED_NULL_ARGUMENT);
    return NESTED_NULL_ARGUMENT;
  }
  const char* const op = "readExplictType";
  int depth = 0;  // containers stepped into
  XQStatus rc = 0;
  SchemaType* type = nullptr;
  // Set only while a member of a Struct is being read; it stays null for list elements, which is
  // how the placing step below tells the two apart.
  XQU8String* name = nullptr;
  ION_TYPE t = tid_none;
  auto ion = [&](iERR err, const char* call) {
    if (err) rc = ionFailed(s, jnl, op, call, err);
    return err == 0;
  };
  do {
    if (!ion(ion_reader_step_in(reader), "ion_reader_step_in")) break;
    ++depth;
    if (!ion(ion_reader_next(reader, &t), "ion_reader_next")) break;
    if ((rc = readSymbolType(s, &type, reader, table, jnl)) != 0) {
      callFailed(s, jnl, op, "readSymbolType", rc);
      break;
    }
    // The end of the struct here is no error: rc stays 0 and the type is returned without members.
    if (!ion(ion_reader_next(reader, &t), "ion_reader_next") || t == tid_EOF) break;
    if ((t == tid_STRUCT && type->kind != NID_STRUCT) || (t == tid_LIST && type->kind != NID_LIST)) {
      rc = refused(s, jnl, op, SS_BAD_MEMBERS, SS_BAD_MEMBERS_RC);
      break;
    }
    if (!ion(ion_reader_step_in(reader), "ion_reader_step_in")) break;
    ++depth;
    for (;;) {
      if (!ion(ion_reader_next(reader, &t), "ion_reader_next") || t == tid_EOF) break;
      if (type->kind == NID_STRUCT) {
        ION_STRING field{};
        if (!ion(ion_reader_get_field_name(reader, &field), "ion_reader_get_field_name")) break;
        if ((rc = s->ext->strings->u8StringCreate(s->ext->strings, &name, s->pool,
                                                  reinterpret_cast<const char*>(field.value), field.length, 1)) != 0) {
          callFailed(s, jnl, op, "xqU8StringCreate", rc);
          break;
        }
      }
      SchemaType* member = nullptr;
      if (t == tid_SYMBOL) {
        rc = readSymbolType(s, &member, reader, table, jnl);
        if (rc != 0) callFailed(s, jnl, op, "readSymbolType", rc);
      } else if (t == tid_STRUCT) {
        // The nested call has its own depth count and leaves the reader at this level, so the loop
        // can go on with the next member.
        rc = readExplictType(s, &member, reader, table, jnl);
        if (rc != 0) callFailed(s, jnl, op, "readExplictType", rc);
      } else {
        XQ_REPORT(s->ext->logger, jnl, ION_NO_NODE_TYPE, int(ION_TYPE_INT(t)));
        rc = refused(s, jnl, op, SS_BAD_VALUE, SS_BAD_VALUE);
      }
      if (rc == 0) {
        if (name)
          rc = setStructField(s, type, name, member, jnl);
        else
          rc = addListElem(s, type, member, jnl);
        if (rc != 0) callFailed(s, jnl, op, name ? "setStructField" : "addListElem", rc);
      }
      // The name is released after each member, placed or not. Clearing the pointer keeps the
      // release after the loop from freeing it a second time.
      releaseObject(name);
      name = nullptr;
      if (rc != 0) break;
    }
    if (rc != 0) break;
    if (!ion(ion_reader_step_out(reader), "ion_reader_step_out")) break;
    --depth;
  } while (false);
  // Out of every container still open: the members, then the type itself.
  while (depth > 0) {
    const iERR err = ion_reader_step_out(reader);
    --depth;
    if (err && rc == 0) ion(err, "ion_reader_step_out");
  }
  releaseObject(name);
  if (rc == 0) *out = type;
  XQ_LOG(s->ext->logger, XQ_LOG_TRACE, "<< 0x%x=readExplictType(type=%p)", rc, *out);
  return rc;
}

XQStatus parseSubsetSchema(SubsetSchema* s, hREADER reader, XQJnl* jnl) {
  NestedExt* ext = s->ext;
  XQ_LOG(ext->logger, XQ_LOG_TRACE, ">> parseSubsetSchema(%p)", reader);
  const char* const op = "parseSubsetSchema";
  if (!reader) {
    DS_FAIL(s, jnl, op, NESTED_NULL_ARGUMENT);
    return NESTED_NULL_ARGUMENT;
  }
  // The table's own reader; a table that fails to load makes the first
  // look-up fail.
  BYTE text[SCHEMA_SYMBOL_TABLE_BYTES];
  // The table's reader works on this local copy, which must last until that reader is closed at
  // the end of the function.
  std::memcpy(text, kSchemaSymbolTable, sizeof text);
  hREADER tableReader = nullptr;
  hSYMTAB table = nullptr;
  ext->ops->openBufferReader(ext, text, SCHEMA_SYMBOL_TABLE_BYTES, &tableReader);
  if (tableReader) {
    ION_TYPE first = tid_none;
    ion_reader_next(tableReader, &first);
    ion_symbol_table_load(tableReader, nullptr, &table);
  }
  XQStatus rc = 0;
  auto ion = [&](iERR err, const char* call) {
    if (err) rc = ionFailed(s, jnl, op, call, err);
    return err == 0;
  };
  std::string declared;  // the declaration's name, kept while its value is read
  do {
    ION_TYPE t = tid_none;
    ION_SYMBOL mark{};
    SID sid = UNKNOWN_SID;
    if (!ion(ion_reader_next(reader, &t), "ion_reader_next") ||
        !ion(ion_reader_read_ion_symbol(reader, &mark), "ion_reader_read_ion_symbol") ||
        !ion(ion_symbol_table_find_by_name(table, &mark.value, &sid), "ion_symbol_table_find_by_name"))
      break;
    // The mark is compared by its id in the table, so its id in the caller's stream does not
    // matter.
    if (sid != kSchemaSid) {
      DS_FAIL(s, jnl, op, ION_NOT_SCHEMA);
      rc = ION_NOT_SCHEMA;
      break;
    }
    for (;;) {
      if (!ion(ion_reader_next(reader, &t), "ion_reader_next") || t == tid_EOF) break;
      SIZE annotations = 0;
      if (!ion(ion_reader_get_annotation_count(reader, &annotations), "ion_reader_get_annotation_count")) break;
      if (annotations < 1) {
        DS_FAIL(s, jnl, op, SS_NO_NAME);
        rc = SS_NO_NAME;
        break;
      }
      ION_STRING annotation{};
      if (!ion(ion_reader_get_an_annotation(reader, 0, &annotation), "ion_reader_get_an_annotation") ||
          !ion(ion_symbol_table_find_by_name(table, &annotation, &sid), "ion_symbol_table_find_by_name"))
        break;
      // The annotation's bytes belong to the reader, which may reuse them
      // while the value is read.
      declared.assign(reinterpret_cast<const char*>(annotation.value), annotation.value ? annotation.length : 0);
      // Any name already in the table is refused, which covers the kind names and the mark as well
      // as earlier declarations of this parse.
      if (sid != UNKNOWN_SID) {
        DS_FAIL(s, jnl, op, SS_DUPLICATE_NAME, int(declared.size()), declared.data());
        rc = SS_DUPLICATE_NAME;
        break;
      }
      // The name enters the table before its value is read. For a stream with p::{...} and then
      // q::p, p is added and built first, so the symbol p is found and q becomes a type derived
      // from it. In the reverse order p is still unknown when q is read, and the parse stops with
      // SS_BAD_SYMBOL_RC.
      if (!ion(ion_symbol_table_add_symbol(table, &annotation, &sid), "ion_symbol_table_add_symbol")) break;
      SchemaType* type = nullptr;
      if (t == tid_SYMBOL) {
        if ((rc = readSymbolType(s, &type, reader, table, jnl)) != 0) callFailed(s, jnl, op, "readSymbolType", rc);
      } else if (t == tid_STRUCT) {
        if ((rc = readExplictType(s, &type, reader, table, jnl)) != 0) callFailed(s, jnl, op, "readExplictType", rc);
      } else {
        rc = refused(s, jnl, op, SS_BAD_VALUE, SS_BAD_VALUE_RC);
      }
      // A failure ends the parse, but declarations already placed stay in the root; nothing here
      // takes them out again.
      if (rc != 0) break;
      XQU8String name;
      transientString(ext, &name, declared.data(), int64_t(declared.size()));
      if ((rc = setStructField(s, s->root, &name, type, jnl)) != 0) {
        callFailed(s, jnl, op, "setStructField", rc);
        break;
      }
    }
  } while (false);
  // Either may be null if loading failed. Only the table and its own reader are closed; the
  // caller's reader stays open.
  if (table) ion_symbol_table_close(table);
  if (tableReader) ext->ops->closeReader(ext, tableReader);
  XQ_LOG(ext->logger, XQ_LOG_TRACE, "<< 0x%x=parseSubsetSchema()", rc);
  return rc;
}

}  // extern "C"
