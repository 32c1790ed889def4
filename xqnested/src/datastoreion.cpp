// Datastores in Ion: reading annotated top-level values into the root,
// writing the root's fields back as annotated values, and serializing a
// whole datastore into a buffer of the caller's pool.
#include <cstring>
#include <string>

#include "datastore.h"
#include "xq/log.h"
#include "xq/status.h"

using namespace xq;
using namespace xqn;

namespace {

// Six Ion types have a node type. Every Ion int becomes an Int64 and every Ion float a Float64, so
// an Int32 node written by writeNode comes back as Int64. Any other type, a symbol or a decimal
// for example, gives NID_UNDEFINED, which readNode turns into ION_NO_NODE_TYPE.
NestedID nodeTypeOf(ION_TYPE t) {
  switch (ION_TYPE_INT(t)) {
    case tid_STRUCT_INT: return NID_STRUCT;
    case tid_LIST_INT: return NID_LIST;
    case tid_STRING_INT: return NID_STRING;
    case tid_INT_INT: return NID_INT64;
    case tid_FLOAT_INT: return NID_FLOAT64;
    case tid_BOOL_INT: return NID_BOOL;
    default: return NID_UNDEFINED;
  }
}

// A text copy in the datastore's pool; the caller releases it.
XQStatus copyText(Datastore* ds, const ION_STRING& text, XQU8String** out) {
  return ds->ext->strings->u8StringCreate(ds->ext->strings, out, ds->pool, reinterpret_cast<const char*>(text.value),
                                          text.length, 1);
}

XQStatus readNode(Datastore* ds, Datanode** out, hREADER reader, XQJnl* jnl);

// The members of a container the reader stands on, linked into the node.
XQStatus readMembers(Datastore* ds, Datanode* node, hREADER reader, XQJnl* jnl) {
  const DatastoreFP* op = ds->ops;
  // A failed step in returns at once, as there is nothing to step out of. After it, every failure
  // leaves the loop by break so that the step out below always runs.
  if (const iERR err = ion_reader_step_in(reader)) return ionFailed(ds, jnl, "readNode", "ion_reader_step_in", err);
  XQStatus rc = 0;
  // A field name points into the reader's input, which reading its value may
  // refill: it is copied first, into a buffer the members share (setField
  // keeps its own copy).
  std::string nameText;
  XQU8String nameView;
  transientString(ds->ext, &nameView, "", 0);
  for (;;) {
    ION_TYPE t = tid_none;
    // Inside a container tid_EOF marks the end of its members, not the end of the input.
    if (const iERR err = ion_reader_next(reader, &t)) {
      rc = ionFailed(ds, jnl, "readNode", "ion_reader_next", err);
      break;
    }
    if (t == tid_EOF) break;
    // Stays null for a list, which is how the linking step below picks addElem over setField.
    XQU8String* name = nullptr;
    if (node->type == NID_STRUCT) {
      ION_STRING field{};
      if (const iERR err = ion_reader_get_field_name(reader, &field)) {
        rc = ionFailed(ds, jnl, "readNode", "ion_reader_get_field_name", err);
        break;
      }
      if (field.value && field.length > 0)
        nameText.assign(reinterpret_cast<const char*>(field.value), size_t(field.length));
      else
        nameText.clear();
      // Set again for each member, because assigning a longer name can move the string's storage
      // and would leave the view pointing at freed memory.
      nameView.text = nameText.data();
      nameView.length = int64_t(nameText.size());
      name = &nameView;
    }
    Datanode* child = nullptr;
    // A nested container is stepped into and out of within this call, so the reader is back at
    // this level afterwards and the next ion_reader_next moves on to the sibling.
    if ((rc = readNode(ds, &child, reader, jnl)) != 0) {
      callFailed(ds, jnl, "readNode", "readNode", rc);
    } else if (name) {
      if ((rc = op->setField(ds, node, name, child, jnl)) != 0) callFailed(ds, jnl, "readNode", "setField", rc);
    } else if ((rc = op->addElem(ds, node, child, jnl)) != 0) {
      callFailed(ds, jnl, "readNode", "addElem", rc);
    }
    // When readNode failed, child is still null, since readNode fills it only on full success.
    // When linking failed, child is a complete node that no container holds.
    if (rc != 0) {
      releaseObject(child);  // a child that was not linked goes at once
      break;
    }
  }
  // Runs after a failed member too, so that the reader returns to the level where it was found.
  // The first failure stays the status; a failed step out is reported but becomes the status only
  // when all members were read.
  if (const iERR err = ion_reader_step_out(reader)) {
    const XQStatus outRc = ionFailed(ds, jnl, "readNode", "ion_reader_step_out", err);
    if (rc == 0) rc = outRc;
  }
  return rc;
}

// Builds a node, with everything below it, from the value the reader already stands on; the caller
// must have called ion_reader_next. Containers recurse through readMembers. The node comes back
// unlinked, and the caller must either link it or release it.
XQStatus readNode(Datastore* ds, Datanode** out, hREADER reader, XQJnl* jnl) {
  if (!out || !reader) return nullArgument(ds, jnl, "readNode");
  *out = nullptr;
  ION_TYPE t = tid_none;
  if (const iERR err = ion_reader_get_type(reader, &t))
    return ionFailed(ds, jnl, "readNode", "ion_reader_get_type", err);
  const NestedID type = nodeTypeOf(t);
  if (type == NID_UNDEFINED) {
    // The Ion type code goes to the log only; the journal gets just the line that closes the
    // operation.
    DS_LOG(ds, ION_NO_NODE_TYPE, int(ION_TYPE_INT(t)));
    if (jnl) xqlStatusToJnl(jnl, XQ_SEV_ERROR, NESTED_STEP_FAILED, "readNode");
    return ION_NO_NODE_TYPE;
  }
  const DatastoreFP* op = ds->ops;
  Datanode* node = nullptr;
  XQStatus rc = op->createNode(ds, type, &node, jnl);
  if (rc != 0) return callFailed(ds, jnl, "readNode", "createNode", rc);
  switch (type) {
    case NID_STRUCT:
    case NID_LIST:
      rc = readMembers(ds, node, reader, jnl);
      break;
    case NID_STRING: {
      ION_STRING text{};
      if (const iERR err = ion_reader_read_string(reader, &text)) {
        rc = ionFailed(ds, jnl, "readNode", "ion_reader_read_string", err);
      } else {
        XQU8String view;
        // The view borrows Ion's bytes, which last only until the reader moves on, so it is passed
        // to setString straight away.
        transientString(ds->ext, &view, reinterpret_cast<const char*>(text.value), text.length);
        if ((rc = op->setString(ds, node, &view)) != 0) callFailed(ds, jnl, "readNode", "setString", rc);
      }
      break;
    }
    case NID_INT64: {
      int64_t v = 0;
      // Ion ints have no size limit. One that does not fit in 64 bits makes this call fail, and
      // with it the whole read, rather than being cut short.
      if (const iERR err = ion_reader_read_int64(reader, &v))
        rc = ionFailed(ds, jnl, "readNode", "ion_reader_read_int64", err);
      else
        op->setInt64(ds, node, v);
      break;
    }
    case NID_FLOAT64: {
      double v = 0;
      if (const iERR err = ion_reader_read_double(reader, &v))
        rc = ionFailed(ds, jnl, "readNode", "ion_reader_read_double", err);
      else
        op->setFloat64(ds, node, v);
      break;
    }
    default: {
      // Ion's BOOL is wider than the node's one-byte value, so it is read into its own variable
      // and reduced to 0 or 1 when stored.
      BOOL v = FALSE;
      if (const iERR err = ion_reader_read_bool(reader, &v))
        rc = ionFailed(ds, jnl, "readNode", "ion_reader_read_bool", err);
      else
        op->setBool(ds, node, v ? 1 : 0);
      break;
    }
  }
  if (rc != 0) {
    releaseObject(node);  // nothing of a failed read stays behind
    return rc;
  }
  *out = node;
  return 0;
}

// ------------------------------------------------------------------ writing

ION_STRING ionText(const char* text, int64_t length) {
  ION_STRING s;
  s.length = int32_t(length);
  // ION_STRING has no const form, hence the cast; the writer only reads these bytes. The result
  // borrows the text, so the text must outlive its use.
  s.value = reinterpret_cast<BYTE*>(const_cast<char*>(text ? text : ""));
  return s;
}

// The key of a struct child as Ion text.
ION_STRING keyText(Datastore* ds, Datanode* child) {
  // The child must belong to a Struct. For a list element the same union holds the index, which
  // would be taken for an entry pointer.
  int64_t length = 0;
  const char* key = ds->ext->instances->entryKey(child->link.entry, &length);
  return ionText(key, length);
}

XQStatus writeNode(Datastore* ds, Datanode* node, hWRITER writer, XQJnl* jnl);

// The children of a container, in the order nextNode gives them. Each is a
// child of node, so nextNode's checks cannot fail: unless its trace lines
// are wanted, the children are taken from the container directly. A
// failure of the child's own writing is the status; a failed field name
// stops at once.
XQStatus writeChildren(Datastore* ds, Datanode* node, hWRITER writer, XQJnl* jnl, bool* nameFailed) {
  XQStatus rc = 0;
  if (logEnabled(ds->ext->logger, XQ_LOG_TRACE)) {
    Datanode* child = nullptr;
    for (;;) {
      // The same variable is the current child and the result: null at first asks for the first
      // child, and null in return ends the walk.
      if ((rc = ds->ops->nextNode(ds, node, child, &child, jnl)) != 0) return callFailed(ds, jnl, "writeNode", "nextNode", rc);
      if (!child) return 0;
      if (node->type == NID_STRUCT) {
        ION_STRING key = keyText(ds, child);
        if (const iERR err = ion_writer_write_field_name(writer, &key)) {
          *nameFailed = true;
          return ionFailed(ds, jnl, "writeNode", "ion_writer_write_field_name", err);
        }
      }
      if ((rc = writeNode(ds, child, writer, jnl)) != 0) return callFailed(ds, jnl, "writeNode", "writeNode", rc);
    }
  }
  if (node->type == NID_LIST) {
    // Empty slots of deleted elements are stepped over.
    const XQArrayService* arrays = ds->ext->arrays;
    // Count and items can be taken once for the whole loop, because writing only reads the nodes
    // and never changes the array.
    const int64_t count = arrays->count(node->value.array);
    void* const* items = arrays->items(node->value.array);
    for (int64_t i = 0; i < count; ++i) {
      // The next slot may be empty; prefetching a null address is harmless.
      if (i + 1 < count) __builtin_prefetch(items[i + 1]);
      if (!items[i]) continue;
      if ((rc = writeNode(ds, static_cast<Datanode*>(items[i]), writer, jnl)) != 0)
        return callFailed(ds, jnl, "writeNode", "writeNode", rc);
    }
    return 0;
  }
  // The nodes and entries lie apart in memory: the next one is fetched
  // while this one is written.
  const XQInstanceService* dicts = ds->ext->instances;
  // Two cursors, one entry apart. With entries A, B, C the pairs (e, ahead) are (A, B), (B, C),
  // (C, null), and then e is null and the loop ends. In the step, e must take over ahead before
  // ahead is moved on from it.
  XQDictEntry* e = dicts->first(node->value.dict);
  XQDictEntry* ahead = e ? dicts->next(node->value.dict, e) : nullptr;
  for (; e; e = ahead, ahead = e ? dicts->next(node->value.dict, e) : nullptr) {
    if (ahead) __builtin_prefetch(ahead);
    auto* child = static_cast<Datanode*>(dicts->entryValue(e));
    if (!child) break;
    __builtin_prefetch(child);
    int64_t length = 0;
    const char* key = dicts->entryKey(e, &length);
    ION_STRING name = ionText(key, length);
    if (const iERR err = ion_writer_write_field_name(writer, &name)) {
      *nameFailed = true;
      return ionFailed(ds, jnl, "writeNode", "ion_writer_write_field_name", err);
    }
    if ((rc = writeNode(ds, child, writer, jnl)) != 0) return callFailed(ds, jnl, "writeNode", "writeNode", rc);
  }
  return 0;
}

// A node's value as Ion, read from the node itself: the type chosen here is
// the one each getter checks for.
XQStatus writeNode(Datastore* ds, Datanode* node, hWRITER writer, XQJnl* jnl) {
  // The writer must be ready for a value: for a struct member the field name is already written,
  // for a root field the annotation is already added. Containers recurse through writeChildren.
  if (!node || !writer) return nullArgument(ds, jnl, "writeNode");
  switch (node->type) {
    case NID_STRUCT:
    case NID_LIST: {
      if (const iERR err = ion_writer_start_container(writer, node->type == NID_STRUCT ? tid_STRUCT : tid_LIST))
        return ionFailed(ds, jnl, "writeNode", "ion_writer_start_container", err);
      // Tells a failed field name at this level from a failed child, as both return a non-zero
      // status. After a failed child the container is still finished, and the child's status wins
      // over a failure to finish.
      bool nameFailed = false;
      const XQStatus rc = writeChildren(ds, node, writer, jnl, &nameFailed);
      if (nameFailed) return rc;  // the container is left open
      const iERR err = ion_writer_finish_container(writer);
      if (rc != 0) return rc;
      if (err) return ionFailed(ds, jnl, "writeNode", "ion_writer_finish_container", err);
      return 0;
    }
    case NID_STRING: {
      const XQU8String* text = node->value.text;
      // A String node that has no text yet is written as the empty string.
      ION_STRING s = text ? ionText(text->text, text->length) : ionText("", 0);
      if (const iERR err = ion_writer_write_string(writer, &s))
        return ionFailed(ds, jnl, "writeNode", "ion_writer_write_string", err);
      return 0;
    }
    // Both widths are held in the same 64-bit member, so one call serves both. The width is not
    // recorded in the output.
    case NID_INT32:
    case NID_INT64:
      if (const iERR err = ion_writer_write_int64(writer, node->value.i))
        return ionFailed(ds, jnl, "writeNode", "ion_writer_write_int64", err);
      return 0;
    case NID_FLOAT32:
    case NID_FLOAT64:
      if (const iERR err = ion_writer_write_double(writer, node->value.d))
        return ionFailed(ds, jnl, "writeNode", "ion_writer_write_double", err);
      return 0;
    case NID_BOOL:
      if (const iERR err = ion_writer_write_bool(writer, node->value.b ? TRUE : FALSE))
        return ionFailed(ds, jnl, "writeNode", "ion_writer_write_bool", err);
      return 0;
    // NID_UNDEFINED and NID_ORDINAL end here, as does any unknown code; they have no Ion form.
    default:
      DS_FAIL(ds, jnl, "writeNode", DS_BAD_TYPE, int(node->type));
      return DS_BAD_TYPE;
  }
}

// The annotation every Ion reader takes as a local symbol table when it sits
// on a top-level struct.
constexpr char kSymbolTableName[] = "$ion_symbol_table";

// The state of the serialize stream.
struct SerializeState {
  XQPool* pool;
  // The size of buffer in bytes; the two must change together, since serializeWriter derives the
  // stream's limit from them.
  uint64_t capacity;
  BYTE* buffer;
  // Set only by serializeWriter, from the stream's position when it is called, so it is final only
  // once the writer has been closed.
  uint64_t written;
  XQLogger* logger;
  XQJnl* jnl;
};

// Both the first size and the growth: 4096 bytes, then 8192, then 12288.
enum : uint64_t { SERIALIZE_STEP = 4096 };

// Gives the writer room: the whole buffer at first, then the buffer grown by
// one step after what was written.
iERR serializeWriter(struct _ion_user_stream* stream) {
  auto* st = static_cast<SerializeState*>(stream->handler_state);
  // A null position marks the first call, when the buffer is still empty.
  if (!stream->curr) {
    stream->curr = st->buffer;
    stream->limit = st->buffer + st->capacity;
    return IERR_OK;
  }
  // Taken before the reallocation, which may move the buffer that curr points into. With a full
  // first buffer, written is 4096 and the capacity becomes 8192, so writing resumes at offset 4096
  // with 4096 bytes of room. A call at offset 100 grows the buffer as well, leaving 8092.
  st->written = uint64_t(stream->curr - st->buffer);
  const uint64_t capacity = st->capacity + SERIALIZE_STEP;
  auto* grown = static_cast<BYTE*>(slotFn<PoolReallocFn>(st->pool, POOL_REALLOC)(st->pool, st->buffer, capacity, 0));
  // The state still holds the old buffer and capacity here, and serializeDatastore frees that
  // buffer when the error reaches it.
  if (!grown) {
    if (st->jnl) xqlStatusToJnl(st->jnl, XQ_SEV_ERROR, XQS_NOMEM);
    XQ_LOG_STATUS(st->logger, XQ_LOG_ERROR, NESTED_ALLOC_FAILED, "Serialize buffer expansion");
    return IERR_NO_MEMORY;
  }
  st->buffer = grown;
  st->capacity = capacity;
  stream->curr = grown + st->written;
  stream->limit = grown + capacity;
  return IERR_OK;
}

}  // namespace

namespace xqn {

// Reads every remaining top-level value and stores each in the root under its first annotation:
// limits::{rows:5} sets the field limits to a Struct whose rows is the Int64 5. Fields stored
// before a failure stay in the root.
XQStatus parseDatastore(Datastore* ds, hREADER reader, XQJnl* jnl) {
  XQ_LOG(ds->ext->logger, XQ_LOG_TRACE, ">> parseDatastore(0x%p)", reader);
  XQStatus rc = 0;
  if (!reader) rc = nullArgument(ds, jnl, "parseDatastore");
  while (rc == 0) {
    ION_TYPE t = tid_none;
    if (const iERR err = ion_reader_next(reader, &t)) {
      rc = ionFailed(ds, jnl, "parseDatastore", "ion_reader_next", err);
      break;
    }
    if (t == tid_EOF) break;
    SIZE count = 0;
    if (const iERR err = ion_reader_get_annotation_count(reader, &count)) {
      rc = ionFailed(ds, jnl, "parseDatastore", "ion_reader_get_annotation_count", err);
      break;
    }
    // Without an annotation there is no name to store the value under. Further annotations are
    // ignored, so a::b::5 is stored as a.
    if (count < 1) {
      rc = DS_NO_ANNOTATION;
      DS_FAIL(ds, jnl, "parseDatastore", rc);
      break;
    }
    ION_STRING annotation{};
    if (const iERR err = ion_reader_get_an_annotation(reader, 0, &annotation)) {
      rc = ionFailed(ds, jnl, "parseDatastore", "ion_reader_get_an_annotation", err);
      break;
    }
    // The annotation points into the reader's input, which reading the value
    // may refill: the key is copied first.
    XQU8String* key = nullptr;
    // From here on no path breaks out before the key is released at the end of the loop body.
    if ((rc = copyText(ds, annotation, &key)) != 0) {
      callFailed(ds, jnl, "parseDatastore", "xqU8StringCreate", rc);
      break;
    }
    Datanode* node = nullptr;
    if ((rc = readNode(ds, &node, reader, jnl)) != 0) {
      callFailed(ds, jnl, "parseDatastore", "readNode", rc);
    } else if ((rc = ds->ops->setField(ds, ds->root, key, node, jnl)) != 0) {
      callFailed(ds, jnl, "parseDatastore", "setField", rc);
      releaseObject(node);
    }
    releaseObject(key);
  }
  XQ_LOG(ds->ext->logger, XQ_LOG_TRACE, "<< 0x%x=parseDatastore()", rc);
  return rc;
}

// Reads just the next value and stores it in the root under the caller's field; its annotations
// are not looked at. Repeated calls take successive values, until XQS_END reports that none is
// left.
XQStatus parseNode(Datastore* ds, hREADER reader, const XQU8String* field, XQJnl* jnl) {
  XQ_LOG(ds->ext->logger, XQ_LOG_TRACE, ">> parseNode(0x%p, 0x%p)", reader, field);
  XQStatus rc = 0;
  ION_TYPE t = tid_none;
  Datanode* node = nullptr;
  // The order of this chain matters: the arguments are checked before the reader is used, and each
  // step runs only if those before it succeeded.
  if (!reader || !field) {
    rc = nullArgument(ds, jnl, "parseNode");
  } else if (const iERR err = ion_reader_next(reader, &t)) {
    rc = ionFailed(ds, jnl, "parseNode", "ion_reader_next", err);
  } else if (t == tid_EOF) {
    rc = XQS_END;
    DS_LOG(ds, rc);
    if (jnl) xqlStatusToJnl(jnl, XQ_SEV_ERROR, NESTED_STEP_FAILED, "parseNode");
  } else if ((rc = readNode(ds, &node, reader, jnl)) != 0) {
    callFailed(ds, jnl, "parseNode", "readNode", rc);
  } else if ((rc = ds->ops->setField(ds, ds->root, field, node, jnl)) != 0) {
    callFailed(ds, jnl, "parseNode", "setField", rc);
    releaseObject(node);
  }
  XQ_LOG(ds->ext->logger, XQ_LOG_TRACE, "<< 0x%x=parseNode()", rc);
  return rc;
}

// The counterpart of parseDatastore: a root of {a:5, b:[true]} is written as a::5 and b::[true].
// Both refusals come before any output. The writer is left open for the caller, and an empty root
// writes nothing.
XQStatus composeDatastore(Datastore* ds, hWRITER writer, XQJnl* jnl) {
  XQ_LOG(ds->ext->logger, XQ_LOG_TRACE, ">> composeDatastore(0x%p)", writer);
  XQStatus rc = 0;
  Datanode* root = ds->root;
  if (!writer) {
    rc = nullArgument(ds, jnl, "composeDatastore");
  } else if (root->type != NID_STRUCT) {
    // List elements have no field name to annotate them with.
    rc = DS_BAD_TYPE;
    DS_FAIL(ds, jnl, "composeDatastore", rc, int(root->type));
  } else {
    // Such a field would be written as an annotated top-level struct, which a reader consumes as a
    // symbol table instead of returning as data. Only a Struct value is refused, and only in the
    // root, since deeper names are written as field names, not annotations. The length, 17, leaves
    // out the terminator.
    Datanode* reserved = static_cast<Datanode*>(
        ds->ext->instances->lookup(root->value.dict, kSymbolTableName, int64_t(sizeof kSymbolTableName - 1)));
    if (reserved && reserved->type == NID_STRUCT) {
      rc = DS_RESERVED_FIELD;
      DS_FAIL(ds, jnl, "composeDatastore", rc, int(sizeof kSymbolTableName - 1), kSymbolTableName);
    }
  }
  Datanode* child = nullptr;
  while (rc == 0) {
    if ((rc = ds->ops->nextNode(ds, root, child, &child, jnl)) != 0) {
      callFailed(ds, jnl, "composeDatastore", "nextNode", rc);
      break;
    }
    if (!child) break;
    ION_STRING key = keyText(ds, child);
    // An annotation applies to the next value written, so it has to come before writeNode.
    if (const iERR err = ion_writer_add_annotation(writer, &key)) {
      rc = ionFailed(ds, jnl, "composeDatastore", "ion_writer_add_annotation", err);
      break;
    }
    if ((rc = writeNode(ds, child, writer, jnl)) != 0) callFailed(ds, jnl, "composeDatastore", "writeNode", rc);
  }
  XQ_LOG(ds->ext->logger, XQ_LOG_TRACE, "<< 0x%x=composeDatastore()", rc);
  return rc;
}

// Writes the value of one root field bare, without its name as an annotation. To read it back,
// parseNode must be given the field again.
XQStatus composeNode(Datastore* ds, hWRITER writer, const XQU8String* field, XQJnl* jnl) {
  XQ_LOG(ds->ext->logger, XQ_LOG_TRACE, ">> composeNode(0x%p, 0x%p)", writer, field);
  XQStatus rc = 0;
  Datanode* node = nullptr;
  if (!writer) {
    rc = nullArgument(ds, jnl, "composeNode");
  } else if ((rc = ds->ops->getField(ds, ds->root, field, &node, jnl)) != 0) {
    callFailed(ds, jnl, "composeNode", "getField", rc);
  } else if ((rc = writeNode(ds, node, writer, jnl)) != 0) {
    callFailed(ds, jnl, "composeNode", "writeNode", rc);
  }
  XQ_LOG(ds->ext->logger, XQ_LOG_TRACE, "<< 0x%x=composeNode()", rc);
  return rc;
}

// On success the caller owns the buffer, which comes from its pool; it may be larger than the
// length returned and has no terminator. On failure both outputs are left untouched.
XQStatus serializeDatastore(Datastore* ds, XQPool* pool, BYTE** outBuffer, uint64_t* outLength, XQJnl* jnl) {
  XQLogger* lg = ds->ext->logger;
  XQ_LOG(lg, XQ_LOG_TRACE, ">> serializeDatastore(0x%p)", pool);
  if (!pool || !outBuffer || !outLength) return nullArgument(ds, jnl, "serializeDatastore");
  // The values follow the order of the members. The capacity given here must equal the size
  // allocated just below.
  SerializeState st{pool, SERIALIZE_STEP, nullptr, 0, lg, jnl};
  st.buffer = static_cast<BYTE*>(slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, SERIALIZE_STEP, 0));
  if (!st.buffer) {
    XQ_REPORT(lg, jnl, XQS_NOMEM);
    XQ_LOG_STATUS(lg, XQ_LOG_ERROR, NESTED_ALLOC_FAILED, "Serialize buffer");
    return XQS_NOMEM;
  }
  ION_WRITER_OPTIONS options;
  // Zeroed options select the library's defaults, which include text rather than binary output.
  std::memset(&options, 0, sizeof options);
  options.pretty_print = TRUE;
  hWRITER writer = nullptr;
  XQStatus rc = 0;
  if (const iERR err = ion_writer_open_stream(&writer, serializeWriter, &st, &options)) {
    rc = ionFailed(ds, jnl, "serializeDatastore", "ion_writer_open_stream", err);
    writer = nullptr;
  } else if ((rc = composeDatastore(ds, writer, jnl)) != 0) {
    XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to serialize datastore, status=0x%x", rc);
    // The writer is closed even though its output will be dropped, to free what it holds. A
    // failure here is only logged, so the caller gets the status of composeDatastore.
    if (const iERR err = ion_writer_close(writer)) {
      const XQStatus closeRc = ionStatus(err);
      DS_LOG(ds, NESTED_CALL_FAILED, "serializeDatastore", "ion_writer_close", closeRc);
    }
  } else if (const iERR err = ion_writer_close(writer)) {
    rc = ionFailed(ds, jnl, "serializeDatastore", "ion_writer_close", err);
  }
  if (rc != 0) {
    // Frees the buffer the state holds now, as growth may have replaced the one first allocated.
    slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, st.buffer);
  } else {
    *outBuffer = st.buffer;
    *outLength = st.written;
  }
  XQ_LOG(lg, XQ_LOG_TRACE, "<< 0x%x=serializeDatastore(length=%llu)", rc, static_cast<unsigned long long>(st.written));
  return rc;
}

}  // namespace xqn
