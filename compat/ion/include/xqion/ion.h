/*
 * Our Ion library: the text and binary reader, symbol tables and the text
 * writer, under the names, types, type ids and error numbers of the Ion C
 * API.  Every function is
 * defined with the prefix "xqion_" and reached through the Ion C name by the
 * macros at the end, so nothing of ours clashes with a real Ion library that
 * shares the process.  Include <xq/ion.h>, not this header.
 *
 * Lifetimes: an ION_STRING or ION_SYMBOL that a reader hands out points into
 * the reader's own storage or its input and stays valid until the next call
 * that moves the reader (next, step_in, step_out, close).
 *
 * Limits: zeroed reader options give a container depth of 10 and 10
 * annotations per value; a writer nests at most 1000 containers by default.
 * Going deeper gives IERR_INVALID_STATE, more annotations
 * IERR_TOO_MANY_ANNOTATIONS.
 *
 * Not here: a binary writer, a catalog (imported symbols keep unknown text),
 * and decoding of decimals, timestamps and ints beyond 64 bits (the reader
 * checks them and skips them).
 */
#ifndef XQION_ION_H
#define XQION_ION_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define XQION_API __attribute__((visibility("default")))

enum ion_error_code {
  IERR_NOT_IMPL = -1,
  IERR_OK = 0,
  IERR_BAD_HANDLE = 1,
  IERR_INVALID_ARG = 2,
  IERR_NO_MEMORY = 3,
  IERR_EOF = 4,
  IERR_INVALID_STATE = 5,
  IERR_TOO_MANY_ANNOTATIONS = 6,
  IERR_UNRECOGNIZED_FLOAT = 7,
  IERR_NULL_VALUE = 8,
  IERR_BUFFER_TOO_SMALL = 9,
  IERR_INVALID_TIMESTAMP = 10,
  IERR_INVALID_UNICODE_SEQUENCE = 12,
  IERR_UNREAD_LIMIT_EXCEEDED = 13,
  IERR_INVALID_TOKEN = 14,
  IERR_INVALID_UTF8 = 15,
  IERR_LOOKAHEAD_OVERFLOW = 16,
  IERR_BAD_BASE64_BLOB = 17,
  IERR_TOKEN_TOO_LONG = 18,
  IERR_INVALID_UTF8_CHAR = 19,
  IERR_UNEXPECTED_EOF = 20,
  IERR_INVALID_ESCAPE_SEQUENCE = 21,
  IERR_INVALID_SYNTAX = 22,
  IERR_INVALID_TOKEN_CHAR = 23,
  IERR_INVALID_SYMBOL = 24,
  IERR_STACK_UNDERFLOW = 25,
  IERR_INVALID_SYMBOL_LIST = 26,
  IERR_PARSER_INTERNAL = 27,
  IERR_INVALID_SYMBOL_TABLE = 28,
  IERR_IS_IMMUTABLE = 29,
  IERR_DUPLICATE_SYMBOL = 30,
  IERR_DUPLICATE_SYMBOL_ID = 31,
  IERR_NO_SUCH_ELEMENT = 32,
  IERR_INVALID_FIELDNAME = 33,
  IERR_INVALID_BINARY = 34,
  IERR_IMPORT_NOT_FOUND = 35,
  IERR_NUMERIC_OVERFLOW = 36,
  IERR_INVALID_ION_VERSION = 37,
  IERR_ENTRY_NOT_FOUND = 38,
  IERR_CANT_FIND_FILE = 39,
  IERR_STREAM_FAILED = 40,
  IERR_KEY_ALREADY_EXISTS = 41,
  IERR_KEY_NOT_FOUND = 42,
  IERR_KEY_ADDED = 43,
  IERR_HAS_LOCAL_SYMBOLS = 44,
  IERR_NOT_A_SYMBOL_TABLE = 45,
  IERR_MARK_NOT_SET = 46,
  IERR_WRITE_ERROR = 47,
  IERR_SEEK_ERROR = 48,
  IERR_READ_ERROR = 49,
  IERR_INTERNAL_ERROR = 50,
  IERR_NEW_LINE_IN_STRING = 51,
  IERR_INVALID_LEADING_ZEROS = 52,
  IERR_INVALID_LOB_TERMINATOR = 53,
  IERR_MAX_ERROR_CODE
};
typedef enum ion_error_code iERR;

typedef struct ion_type *ION_TYPE;
#define ION_TYPE_INT(x) ((intptr_t)(x))
#define tid_none_INT -0x200
#define tid_EOF_INT -0x100
#define tid_NULL_INT 0x000
#define tid_BOOL_INT 0x100
#define tid_INT_INT 0x200
#define tid_FLOAT_INT 0x400
#define tid_DECIMAL_INT 0x500
#define tid_TIMESTAMP_INT 0x600
#define tid_SYMBOL_INT 0x700
#define tid_STRING_INT 0x800
#define tid_CLOB_INT 0x900
#define tid_BLOB_INT 0xA00
#define tid_LIST_INT 0xB00
#define tid_SEXP_INT 0xC00
#define tid_STRUCT_INT 0xD00
#define tid_DATAGRAM_INT 0xF00
#define tid_none ((ION_TYPE)(intptr_t)tid_none_INT)
#define tid_EOF ((ION_TYPE)(intptr_t)tid_EOF_INT)
#define tid_NULL ((ION_TYPE)(intptr_t)tid_NULL_INT)
#define tid_BOOL ((ION_TYPE)(intptr_t)tid_BOOL_INT)
#define tid_INT ((ION_TYPE)(intptr_t)tid_INT_INT)
#define tid_FLOAT ((ION_TYPE)(intptr_t)tid_FLOAT_INT)
#define tid_DECIMAL ((ION_TYPE)(intptr_t)tid_DECIMAL_INT)
#define tid_TIMESTAMP ((ION_TYPE)(intptr_t)tid_TIMESTAMP_INT)
#define tid_SYMBOL ((ION_TYPE)(intptr_t)tid_SYMBOL_INT)
#define tid_STRING ((ION_TYPE)(intptr_t)tid_STRING_INT)
#define tid_CLOB ((ION_TYPE)(intptr_t)tid_CLOB_INT)
#define tid_BLOB ((ION_TYPE)(intptr_t)tid_BLOB_INT)
#define tid_LIST ((ION_TYPE)(intptr_t)tid_LIST_INT)
#define tid_SEXP ((ION_TYPE)(intptr_t)tid_SEXP_INT)
#define tid_STRUCT ((ION_TYPE)(intptr_t)tid_STRUCT_INT)
#define tid_DATAGRAM ((ION_TYPE)(intptr_t)tid_DATAGRAM_INT)

typedef int32_t SID;
typedef int32_t SIZE;
typedef uint8_t BYTE;
typedef int BOOL;
#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif
#define UNKNOWN_SID (-1)

typedef struct _ion_string {
  int32_t length;
  BYTE *value;
} ION_STRING;
typedef ION_STRING *iSTRING;

typedef struct _ion_symbol_import_location {
  ION_STRING name; /* the shared table whose slot holds the symbol */
  SID location;    /* the slot in that table */
} ION_SYMBOL_IMPORT_LOCATION;

typedef struct _ion_symbol {
  SID sid;
  ION_STRING value; /* length 0 and value NULL when the text is unknown */
  ION_SYMBOL_IMPORT_LOCATION import_location;
  int32_t add_count;
} ION_SYMBOL;

typedef struct _ion_reader ION_READER;
typedef struct _ion_writer ION_WRITER;
typedef struct _ion_symbol_table ION_SYMBOL_TABLE;
typedef struct _ion_catalog ION_CATALOG;
typedef struct _ion_collection_node ION_COLLECTION_NODE;
typedef struct decContext decContext;

typedef void *hOWNER;
typedef ION_READER *hREADER;
typedef ION_WRITER *hWRITER;
typedef ION_SYMBOL_TABLE *hSYMTAB;
typedef ION_CATALOG *hCATALOG;

/* The user stream: the library moves curr toward limit; the handler is called
 * for more input (reader) or more room (writer) and sets curr and limit. */
struct _ion_user_stream;
typedef iERR (*ION_STREAM_HANDLER)(struct _ion_user_stream *pstream);
struct _ion_user_stream {
  BYTE *curr;
  BYTE *limit;
  void *handler_state;
  ION_STREAM_HANDLER handler;
};

typedef struct _ion_collection {
  void *_owner;
  int32_t _node_size;
  int32_t _count;
  ION_COLLECTION_NODE *_head;
  ION_COLLECTION_NODE *_tail;
  ION_COLLECTION_NODE *_freelist;
} ION_COLLECTION;

typedef iERR (*ION_READER_CONTEXT_CALLBACK)(void *context, ION_COLLECTION *imports);
typedef struct _ion_reader_context_change_notifier {
  ION_READER_CONTEXT_CALLBACK notify;
  void *context;
} ION_READER_CONTEXT_CHANGE_NOTIFIER;

/* All zero means the defaults.  Of these fields the reader uses
 * max_container_depth, max_annotation_count and skip_character_validation
 * (which it ignores: text is always checked). */
typedef struct _ion_reader_options {
  BOOL return_system_values;
  int new_line_char;
  SIZE max_container_depth;
  SIZE max_annotation_count;
  SIZE max_annotation_buffered;
  SIZE symbol_threshold;
  SIZE user_value_threshold;
  SIZE chunk_threshold;
  SIZE allocation_page_size;
  BOOL skip_character_validation;
  ION_CATALOG *pcatalog;
  decContext *decimal_context;
  ION_READER_CONTEXT_CHANGE_NOTIFIER context_change_notifier;
} ION_READER_OPTIONS;

/* All zero means compact text.  The writer uses output_as_binary (refused:
 * there is no binary writer), pretty_print, indent_size and
 * max_container_depth. */
typedef struct _ion_writer_options {
  BOOL output_as_binary;
  BOOL escape_all_non_ascii;
  BOOL pretty_print;
  BOOL indent_with_tabs;
  SIZE indent_size;
  BOOL small_containers_in_line;
  BOOL supress_system_values;
  BOOL flush_every_value;
  SIZE max_container_depth;
  SIZE max_annotation_count;
  SIZE temp_buffer_size;
  SIZE allocation_page_size;
  ION_CATALOG *pcatalog;
  ION_COLLECTION encoding_psymbol_table;
  decContext *decimal_context;
  BOOL compact_floats;
  BOOL json_downconvert;
} ION_WRITER_OPTIONS;

/* Readers.  The stream form takes the handler state before the handler. */
XQION_API iERR xqion_reader_open_buffer(hREADER *p_hreader, BYTE *buffer, SIZE buf_length,
                                        ION_READER_OPTIONS *p_options);
XQION_API iERR xqion_reader_open_stream(hREADER *p_hreader, void *handler_state,
                                        ION_STREAM_HANDLER fn_input_handler,
                                        ION_READER_OPTIONS *p_options);
XQION_API iERR xqion_reader_close(hREADER hreader);
XQION_API iERR xqion_reader_next(hREADER hreader, ION_TYPE *p_value_type);
XQION_API iERR xqion_reader_get_type(hREADER hreader, ION_TYPE *p_value_type);
XQION_API iERR xqion_reader_get_depth(hREADER hreader, SIZE *p_depth);
XQION_API iERR xqion_reader_is_null(hREADER hreader, BOOL *p_is_null);
XQION_API iERR xqion_reader_get_annotation_count(hREADER hreader, SIZE *p_count);
XQION_API iERR xqion_reader_get_an_annotation(hREADER hreader, int idx, iSTRING p_str);
XQION_API iERR xqion_reader_get_field_name(hREADER hreader, iSTRING p_str);
XQION_API iERR xqion_reader_step_in(hREADER hreader);
XQION_API iERR xqion_reader_step_out(hREADER hreader);
XQION_API iERR xqion_reader_read_string(hREADER hreader, iSTRING p_value);
XQION_API iERR xqion_reader_read_int64(hREADER hreader, int64_t *p_value);
XQION_API iERR xqion_reader_read_double(hREADER hreader, double *p_value);
XQION_API iERR xqion_reader_read_bool(hREADER hreader, BOOL *p_value);
XQION_API iERR xqion_reader_read_null(hREADER hreader, ION_TYPE *p_value);
XQION_API iERR xqion_reader_read_ion_symbol(hREADER hreader, ION_SYMBOL *p_symbol);
XQION_API iERR xqion_reader_get_lob_size(hREADER hreader, SIZE *p_length);
XQION_API iERR xqion_reader_read_lob_bytes(hREADER hreader, BYTE *p_buf, SIZE buf_max, SIZE *p_length);

/* Symbol tables.  load reads the struct the reader stands on (annotated
 * $ion_shared_symbol_table or $ion_symbol_table) and leaves the reader on it;
 * a shared table numbers its own symbols from 1 after its imports, a local
 * one from 10.  find_by_name looks among the table's own symbols and gives
 * UNKNOWN_SID for a name it does not hold; add_symbol gives a known name's
 * id, else the next one.  The owner is not used: a table lives until closed. */
XQION_API iERR xqion_symbol_table_load(hREADER hreader, hOWNER owner, hSYMTAB *p_hsymtab);
XQION_API iERR xqion_symbol_table_find_by_name(hSYMTAB hsymtab, iSTRING name, SID *p_sid);
XQION_API iERR xqion_symbol_table_add_symbol(hSYMTAB hsymtab, iSTRING name, SID *p_sid);
XQION_API iERR xqion_symbol_table_close(hSYMTAB hsymtab);

/* Writers (text only).  The stream form takes the handler before its state. */
XQION_API iERR xqion_writer_open_buffer(hWRITER *p_hwriter, BYTE *buffer, SIZE buf_length,
                                        ION_WRITER_OPTIONS *p_options);
XQION_API iERR xqion_writer_open_stream(hWRITER *p_hwriter, ION_STREAM_HANDLER fn_output_handler,
                                        void *handler_state, ION_WRITER_OPTIONS *p_options);
XQION_API iERR xqion_writer_start_container(hWRITER hwriter, ION_TYPE container_type);
XQION_API iERR xqion_writer_finish_container(hWRITER hwriter);
XQION_API iERR xqion_writer_write_field_name(hWRITER hwriter, iSTRING name);
XQION_API iERR xqion_writer_add_annotation(hWRITER hwriter, iSTRING annotation);
XQION_API iERR xqion_writer_write_string(hWRITER hwriter, iSTRING p_value);
XQION_API iERR xqion_writer_write_int64(hWRITER hwriter, int64_t value);
XQION_API iERR xqion_writer_write_double(hWRITER hwriter, double value);
XQION_API iERR xqion_writer_write_bool(hWRITER hwriter, BOOL value);
XQION_API iERR xqion_writer_flush(hWRITER hwriter, SIZE *p_bytes_flushed);
XQION_API iERR xqion_writer_finish(hWRITER hwriter, SIZE *p_bytes_flushed);
XQION_API iERR xqion_writer_close(hWRITER hwriter);

#define ion_reader_open_buffer xqion_reader_open_buffer
#define ion_reader_open_stream xqion_reader_open_stream
#define ion_reader_close xqion_reader_close
#define ion_reader_next xqion_reader_next
#define ion_reader_get_type xqion_reader_get_type
#define ion_reader_get_depth xqion_reader_get_depth
#define ion_reader_is_null xqion_reader_is_null
#define ion_reader_get_annotation_count xqion_reader_get_annotation_count
#define ion_reader_get_an_annotation xqion_reader_get_an_annotation
#define ion_reader_get_field_name xqion_reader_get_field_name
#define ion_reader_step_in xqion_reader_step_in
#define ion_reader_step_out xqion_reader_step_out
#define ion_reader_read_string xqion_reader_read_string
#define ion_reader_read_int64 xqion_reader_read_int64
#define ion_reader_read_double xqion_reader_read_double
#define ion_reader_read_bool xqion_reader_read_bool
#define ion_reader_read_null xqion_reader_read_null
#define ion_reader_read_ion_symbol xqion_reader_read_ion_symbol
#define ion_reader_get_lob_size xqion_reader_get_lob_size
#define ion_reader_read_lob_bytes xqion_reader_read_lob_bytes
#define ion_symbol_table_load xqion_symbol_table_load
#define ion_symbol_table_find_by_name xqion_symbol_table_find_by_name
#define ion_symbol_table_add_symbol xqion_symbol_table_add_symbol
#define ion_symbol_table_close xqion_symbol_table_close
#define ion_writer_open_buffer xqion_writer_open_buffer
#define ion_writer_open_stream xqion_writer_open_stream
#define ion_writer_start_container xqion_writer_start_container
#define ion_writer_finish_container xqion_writer_finish_container
#define ion_writer_write_field_name xqion_writer_write_field_name
#define ion_writer_add_annotation xqion_writer_add_annotation
#define ion_writer_write_string xqion_writer_write_string
#define ion_writer_write_int64 xqion_writer_write_int64
#define ion_writer_write_double xqion_writer_write_double
#define ion_writer_write_bool xqion_writer_write_bool
#define ion_writer_flush xqion_writer_flush
#define ion_writer_finish xqion_writer_finish
#define ion_writer_close xqion_writer_close

#ifdef __cplusplus
}
#endif
#endif
