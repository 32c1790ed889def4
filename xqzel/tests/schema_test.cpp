// The module's exported ZEL schema, checked against protobuf-c's own runtime:
// the module's descriptors must encode and decode exactly as the working
// generated code does, and its wire functions must do nothing.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zel.pb-c.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Loads the module with dlopen and looks up its schema functions and descriptors by name, while
// the test program links its own working copy under the same names. The same messages are built
// twice, once with each set of init functions, and both are packed by the linked protobuf-c
// runtime. That runtime follows the descriptor an init function stored in the message, so a
// difference in the module's tables shows up as different bytes. The handle is shared by the tests
// and must be set before a symbol is looked up.
class ModuleSchema : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // RTLD_LOCAL keeps the module's names out of the lookup for libraries loaded later; the tests
    // reach them through dlsym on this handle.
    handle = dlopen(XQ_PLOV_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
  }
  static void TearDownTestSuite() {}  // the module stays loaded: its Python state is process-wide

  // The cast checks nothing, so T has to match the symbol's real signature or type. A missing name
  // is recorded as a failure under that name and gives null.
  template <typename T>
  static T sym(const char* name) {
    void* p = dlsym(handle, name);
    EXPECT_NE(p, nullptr) << name;
    return reinterpret_cast<T>(p);
  }
  static inline void* handle = nullptr;
};

// How a message's initial value is written: by the working generated code or
// through the module's exported init functions.
struct Inits {
  // Both sets are filled by position, so a new member needs its entry at the same place in
  // kWorking and in the module's list. The parameter types differ, so swapped entries do not
  // compile.
  void (*request)(Zel__Request*);
  void (*response)(Zel__Response*);
  void (*value)(Zel__Value*);
  void (*metric)(Zel__Metric*);
  void (*performance)(Zel__Performance*);
  void (*table)(Zel__Table*);
  void (*column)(Zel__Column*);
  void (*cell)(Zel__Cell*);
  void (*log)(Zel__LogMessage*);
  void (*items)(Zel__Items*);
  void (*ident)(Zel__IdentExchange*);
  void (*disposition)(Zel__Disposition*);
  void (*debug)(Zel__DebugInfo*);
  void (*traceback)(Zel__DebugInfo__TracebackElement*);
  void (*location)(Zel__DebugInfo__TracebackElement__SourceLocation*);
};

const Inits kWorking = {zel__request__init,     zel__response__init,    zel__value__init,
                        zel__metric__init,      zel__performance__init, zel__table__init,
                        zel__column__init,      zel__cell__init,        zel__log_message__init,
                        zel__items__init,       zel__ident_exchange__init, zel__disposition__init,
                        zel__debug_info__init,  zel__debug_info__traceback_element__init,
                        zel__debug_info__traceback_element__source_location__init};

// Messages with every field set, built from one set of init functions. The
// storage lives in the struct so both builds stay alive side by side.
struct Full {
  Zel__Value leaf, nested, listv, tablev, blobv;
  // A repeated message field is an array of pointers, and the message stores only the array's
  // address. These arrays are therefore members and last as long as the messages that use them.
  Zel__Value* listItems[1];
  Zel__Value* results[3];
  Zel__Table table;
  Zel__Column column;
  Zel__Column* columns[1];
  Zel__Cell cell;
  Zel__Cell* cells[1];
  Zel__Items items;
  ProtobufCBinaryData rows[2];
  Zel__Metric metric, sub;
  Zel__Metric* subs[1];
  Zel__Metric* metrics[1];
  Zel__Performance perf;
  Zel__LogMessage log;
  Zel__LogMessage* logs[1];
  Zel__Disposition disp;
  Zel__DebugInfo debug;
  Zel__DebugInfo__TracebackElement tb;
  Zel__DebugInfo__TracebackElement* tbs[1];
  Zel__DebugInfo__TracebackElement__SourceLocation loc, orig;
  char* causes[2];
  Zel__Response response;
  Zel__Request request;
  Zel__Value* params[1];
  Zel__IdentExchange ident;

  // An init function overwrites the whole message, so it has to run before any field of that
  // message is set. Nothing here is allocated: fields point at literals, static buffers and
  // sibling members, so these messages must not go to protobuf-c's free function.
  explicit Full(const Inits& in) {
    // The zero in the middle shows that binary fields go by their length and do not stop at a
    // terminator. The buffer is static because the messages still point at it after the
    // constructor returns.
    static char blob[] = {'a', 0, 'b'};
    static char cause0[] = "first", cause1[] = "second";
    in.value(&leaf);
    // An optional number or enum is encoded only if its has_ flag is set; for strings and
    // submessages a non-null pointer is enough. A value without its flag would drop out of both
    // encodings and go uncompared.
    leaf.has_type = 1, leaf.type = ZEL__VALUE__TYPE__INT64, leaf.key = (char*)"k";
    leaf.has_int64_value = 1, leaf.int64_value = -123456789012345LL;
    leaf.has_double_value = 1, leaf.double_value = -2.5;
    leaf.string_value = (char*)"text";
    // Deprecated fields still have entries in the descriptor, so they are filled like the others.
    leaf.has_table_external_value_deprecated = 1, leaf.table_external_value_deprecated = 7;
    leaf.has_items_external_value_deprecated = 1, leaf.items_external_value_deprecated = 8;
    leaf.has_value_list_type = 1, leaf.value_list_type = ZEL__VALUE__TYPE__BLOB;
    in.value(&nested);
    nested.has_type = 1, nested.type = ZEL__VALUE__TYPE__NIL;
    in.value(&listv);
    // The list's one item is a value itself, which makes the descriptor refer back to its own
    // message type.
    listItems[0] = &nested;
    listv.has_type = 1, listv.type = ZEL__VALUE__TYPE__VALUE_LIST;
    listv.n_value_list_values = 1, listv.value_list_values = listItems;
    in.column(&column);
    column.name = (char*)"c", column.label = (char*)"C", column.format = (char*)"best12.";
    column.has_user_flags = column.has_user_value = column.has_type = column.has_width = 1;
    column.has_vector_length = column.has_max_written = column.has_offset = 1;
    column.user_flags = 1, column.user_value = 2, column.type = ZEL__COLUMN__TYPE__VARCHAR, column.width = 3;
    column.vector_length = 4, column.max_written = 5, column.offset = 6;
    columns[0] = &column;
    in.cell(&cell);
    cell.has_int64_value = cell.has_double_value = 1, cell.int64_value = -1, cell.double_value = 0.5;
    cell.string_value = (char*)"s";
    cells[0] = &cell;
    in.table(&table);
    table.name = (char*)"n", table.title = (char*)"t", table.label = (char*)"l";
    table.has_row_size = table.has_user_flags = table.has_user_value = 1;
    table.row_size = 16, table.user_flags = 3, table.user_value = 4;
    table.n_columns = 1, table.columns = columns;
    // The second row is empty with a null pointer. It still counts as an element and is encoded as
    // a tag and a length of zero.
    rows[0] = {3, (uint8_t*)blob}, rows[1] = {0, nullptr};
    table.n_rows = 2, table.rows = rows;
    table.n_data = 1, table.data = cells;
    table.has_xqctb_blob = table.has_xqproto_blob = 1;
    table.xqctb_blob = {3, (uint8_t*)blob}, table.xqproto_blob = {1, (uint8_t*)blob};
    in.items(&items);
    items.has_xqeitem_blob = 1, items.xqeitem_blob = {2, (uint8_t*)blob};
    in.value(&tablev);
    tablev.has_type = 1, tablev.type = ZEL__VALUE__TYPE__TABLE;
    tablev.table_value = &table, tablev.items_value = &items;
    in.value(&blobv);
    blobv.has_type = 1, blobv.type = ZEL__VALUE__TYPE__BLOB;
    blobv.has_blob_value = 1, blobv.blob_value = {3, (uint8_t*)blob};
    // The three results divide up the value's fields: plain scalars, a list, and a table with
    // items. The blob value goes into the request's parameters instead.
    results[0] = &leaf, results[1] = &listv, results[2] = &tablev;

    in.metric(&sub);
    // The inner metric carries an integer and the outer one a double and a string, so the two
    // together cover the different metric fields.
    sub.has_type = 1, sub.type = ZEL__METRIC__UNIT__BYTES, sub.has_int64_metric = 1, sub.int64_metric = -9;
    subs[0] = &sub;
    in.metric(&metric);
    metric.has_type = 1, metric.type = ZEL__METRIC__UNIT__LIST, metric.key = (char*)"m";
    metric.has_double_metric = 1, metric.double_metric = 1.25, metric.string_metric = (char*)"sm";
    metric.n_list_of_metrics = 1, metric.list_of_metrics = subs;
    metrics[0] = &metric;
    in.performance(&perf);
    perf.has_elapsed_time = perf.has_cpu_time = perf.has_system_time = 1;
    perf.elapsed_time = 1.5, perf.cpu_time = 2.5, perf.system_time = 3.5;
    perf.has_cpu_user_time = perf.has_cpu_system_time = 1, perf.cpu_user_time = 4.5, perf.cpu_system_time = 5.5;
    // The two arrays run in parallel: entry i of the second must be the flag of entry i of the
    // first.
    int64_t* ints[] = {&perf.current_memory, &perf.max_memory, &perf.total_nodes, &perf.total_cores,
                       &perf.system_total_memory, &perf.system_nodes, &perf.system_cores, &perf.memory,
                       &perf.memory_os, &perf.memory_system, &perf.memory_quota, &perf.data_movement_time,
                       &perf.data_movement_bytes, &perf.rows_read, &perf.rows_written};
    protobuf_c_boolean* has[] = {&perf.has_current_memory, &perf.has_max_memory, &perf.has_total_nodes,
                                 &perf.has_total_cores, &perf.has_system_total_memory, &perf.has_system_nodes,
                                 &perf.has_system_cores, &perf.has_memory, &perf.has_memory_os,
                                 &perf.has_memory_system, &perf.has_memory_quota, &perf.has_data_movement_time,
                                 &perf.has_data_movement_bytes, &perf.has_rows_read, &perf.has_rows_written};
    // Each field gets its own number, from 1000 for current_memory to 1014 for rows_written, so
    // two exchanged fields change the bytes. Equal values would hide the exchange.
    for (size_t i = 0; i < sizeof ints / sizeof ints[0]; ++i) *ints[i] = 1000 + (int64_t)i, *has[i] = 1;
    perf.n_extended_metrics = 1, perf.extended_metrics = metrics;

    in.log(&log);
    log.has_level = 1, log.level = ZEL__LOG_LEVEL__LOG_WARN, log.text = (char*)"careful";
    logs[0] = &log;
    in.location(&loc);
    loc.has_line_number = loc.has_starting_column = loc.has_ending_column = 1;
    loc.line_number = 10, loc.starting_column = 2, loc.ending_column = 9;
    loc.source_file = (char*)"f.zl", loc.source_code = (char*)"x=1;";
    in.location(&orig);
    // Only the line number is set here, so the same message type is encoded once full and once
    // with most of its fields absent.
    orig.has_line_number = 1, orig.line_number = 11;
    in.traceback(&tb);
    tb.function_name = (char*)"fn", tb.extension_name = (char*)"ext";
    // The value uses the upper half of 64 bits. An entry describing it as an unsigned 32-bit
    // number would keep only 0xFFFFFFF0 and encode that in five bytes.
    tb.has_offset = 1, tb.offset = 0xFFFFFFFFFFFFFFF0ULL;
    tb.location = &loc, tb.original_location = &orig;
    tbs[0] = &tb;
    in.debug(&debug);
    causes[0] = cause0, causes[1] = cause1;
    debug.n_causes = 2, debug.causes = causes, debug.n_stack_trace = 1, debug.stack_trace = tbs;
    in.disposition(&disp);
    disp.has_severity = disp.has_reason = disp.has_status_code = 1;
    disp.severity = ZEL__DISPOSITION__SEVERITY__ERROR, disp.reason = ZEL__DISPOSITION__REASON__USER_DEFINED;
    disp.status_code = -2720001, disp.formatted_status = (char*)"failed [3]", disp.debug_info = (char*)"dbg";
    // The text field and the older message field are separate, so both can be set at once. This
    // link also brings the traceback and source location messages into the response.
    disp.debug_info_obsolete = &debug;

    in.response(&response);
    response.disposition = &disp;
    response.n_results = 3, response.results = results;
    response.n_log_messages = 1, response.log_messages = logs;
    response.performance = &perf;
    response.description = (char*)"d", response.session_id = (char*)"sess";
    response.has_sequence_number = response.has_requestnumber_obsolete = response.has_updateflags = 1;
    response.sequence_number = 5, response.requestnumber_obsolete = 6, response.updateflags = 0xA5;

    in.request(&request);
    params[0] = &blobv;
    request.action_name = (char*)"table.fetch", request.n_parameters = 1, request.parameters = params;
    request.has_log_level = request.has_sequence_number = request.has_timestamp = 1;
    request.log_level = ZEL__LOG_LEVEL__LOG_FATAL, request.sequence_number = 12, request.timestamp = -1;
    request.session_id = (char*)"s1";

    in.ident(&ident);
    // The response and this message share one disposition, which works because packing only reads
    // it.
    ident.disposition = &disp;
    ident.has_type = 1, ident.type = ZEL__IDENT_PROV_TYPE__IdentTokenOAuth;
    ident.userid = (char*)"u", ident.password = (char*)"p", ident.uuid = (char*)"id";
    ident.username = (char*)"un", ident.domain = (char*)"dom", ident.locale = (char*)"fr_FR";
    ident.has_token = 1, ident.token = {2, (uint8_t*)blob};
    ident.has_isanonymous = 1, ident.isanonymous = 1;
    ident.has_connectionid = ident.has_gmtoffset = ident.has_number_of_nodes = ident.has_product_id = 1;
    ident.connectionid = 1, ident.gmtoffset = -3600, ident.number_of_nodes = 4, ident.product_id = 5;
    ident.has_client_protocol_version = ident.has_client_release_id = 1;
    ident.client_protocol_version = 6, ident.client_release_id = 7;
    ident.backupcontroller = (char*)"b", ident.client_user_agent = (char*)"ua";
    ident.client_versionlong = (char*)"v", ident.controllerhost = (char*)"h";
  }
  // A copy's pointers would still lead into the original's members and dangle once that was gone.
  Full(const Full&) = delete;
};

// The buffer gets exactly the size computed first, and packing must then report the same number.
// The message has to be initialised, because its descriptor decides how it is encoded.
Bytes pack(const ProtobufCMessage* m) {
  Bytes out(protobuf_c_message_get_packed_size(m));
  EXPECT_EQ(protobuf_c_message_pack(m, out.data()), out.size());
  return out;
}

TEST_F(ModuleSchema, DescriptorsEncodeAndDecodeLikeTheWorkingCode) {
  const Inits exported = {
      sym<void (*)(Zel__Request*)>("zel__request__init"),
      sym<void (*)(Zel__Response*)>("zel__response__init"),
      sym<void (*)(Zel__Value*)>("zel__value__init"),
      sym<void (*)(Zel__Metric*)>("zel__metric__init"),
      sym<void (*)(Zel__Performance*)>("zel__performance__init"),
      sym<void (*)(Zel__Table*)>("zel__table__init"),
      sym<void (*)(Zel__Column*)>("zel__column__init"),
      sym<void (*)(Zel__Cell*)>("zel__cell__init"),
      sym<void (*)(Zel__LogMessage*)>("zel__log_message__init"),
      sym<void (*)(Zel__Items*)>("zel__items__init"),
      sym<void (*)(Zel__IdentExchange*)>("zel__ident_exchange__init"),
      sym<void (*)(Zel__Disposition*)>("zel__disposition__init"),
      sym<void (*)(Zel__DebugInfo*)>("zel__debug_info__init"),
      sym<void (*)(Zel__DebugInfo__TracebackElement*)>("zel__debug_info__traceback_element__init"),
      sym<void (*)(Zel__DebugInfo__TracebackElement__SourceLocation*)>(
          "zel__debug_info__traceback_element__source_location__init"),
  };
  // Both builds stay alive until the end of the test, as the cases below keep pointers into them.
  Full working(kWorking), viaModule(exported);
  // If both init functions stored the same descriptor, the byte comparison would only compare the
  // working code with itself.
  ASSERT_NE(viaModule.response.base.descriptor, &zel__response__descriptor) << "the module's own descriptor";
  ASSERT_EQ(viaModule.response.base.descriptor, sym<const void*>("zel__response__descriptor"));

  // These three messages reach all fifteen message types between them: tables, metrics and debug
  // information hang below the response, and the request and the ident exchange add their own
  // fields.
  struct Case {
    const char* name;
    const ProtobufCMessage* working;
    const ProtobufCMessage* module;
  } cases[] = {
      {"response", &working.response.base, &viaModule.response.base},
      {"request", &working.request.base, &viaModule.request.base},
      {"ident exchange", &working.ident.base, &viaModule.ident.base},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes expected = pack(c.working);
    // Two empty encodings would also be equal, so the expected one must first have some content.
    ASSERT_GT(expected.size(), 20u);
    EXPECT_EQ(pack(c.module), expected);
    // Decoding with the module's descriptor and encoding again gives the same bytes.
    ProtobufCMessage* back = protobuf_c_message_unpack(c.module->descriptor, nullptr, expected.size(), expected.data());
    ASSERT_NE(back, nullptr);
    // Unpacking has to store the descriptor it was given, or the second packing would not test the
    // module's tables.
    EXPECT_EQ(back->descriptor, c.module->descriptor);
    EXPECT_EQ(pack(back), expected);
    // The null allocator selects the default one and must match the one passed to the unpack call.
    protobuf_c_message_free_unpacked(back, nullptr);
  }
}

TEST_F(ModuleSchema, WireBytesOfFieldsEasilyMistranscribed) {
  auto valueInit = sym<void (*)(Zel__Value*)>("zel__value__init");
  auto tableInit = sym<void (*)(Zel__Table*)>("zel__table__init");
  Zel__Value inner, v;
  valueInit(&inner);
  valueInit(&v);
  Zel__Value* items[] = {&inner, &inner};
  v.has_int64_value = 1, v.int64_value = -3;  // sint64: zig-zag 5
  v.n_value_list_values = 2, v.value_list_values = items;
  v.has_value_list_type = 1, v.value_list_type = ZEL__VALUE__TYPE__VALUE_LIST;
  // A tag is the field number times 8 plus the wire type. 0x18 is field 3 as a varint, holding 5.
  // Each 0x52 0x00 is field 10 with an empty item. 0x90 0x3F decodes to 16 + 63 * 128 = 8080,
  // which is field 1010 as a varint, and 0x0B is the list type, 11.
  EXPECT_EQ(pack(&v.base), (Bytes{0x18, 0x05, 0x52, 0x00, 0x52, 0x00, 0x90, 0x3F, 0x0B}));

  Zel__Table t;
  tableInit(&t);
  uint8_t row[] = {0, 1};
  ProtobufCBinaryData rows[] = {{2, row}, {0, nullptr}};
  t.n_rows = 2, t.rows = rows;
  // 0x4A is 9 * 8 + 2, field 9 with a length. The first row has length 2 and keeps its leading
  // zero byte; the second is just the tag and length 0.
  EXPECT_EQ(pack(&t.base), (Bytes{0x4A, 0x02, 0x00, 0x01, 0x4A, 0x00}));

  // Defaults: only the disposition's severity and reason declare one, both 0.
  auto disp = sym<const ProtobufCMessageDescriptor*>("zel__disposition__descriptor");
  ASSERT_EQ(disp->n_fields, 6u);
  for (unsigned i = 0; i < disp->n_fields; ++i) {
    const auto& f = disp->fields[i];
    SCOPED_TRACE(f.name);
    // The test goes by field number and not by position in the array.
    if (f.id <= 2) {
      ASSERT_NE(f.default_value, nullptr);
      // An enum's default is stored as an int behind an untyped pointer, so null means that none
      // is declared, while a pointer to 0 is a declared default.
      EXPECT_EQ(*static_cast<const int*>(f.default_value), 0);
    } else {
      EXPECT_EQ(f.default_value, nullptr);
    }
  }
}

TEST_F(ModuleSchema, DescriptorsAndEnumArraysAreExported) {
  struct Enum {
    const char* prefix;
    unsigned values;
  } enums[] = {{"zel__ident_prov_type", 6},        {"zel__log_level", 7},  {"zel__value__type", 17},
               {"zel__metric__unit", 6},           {"zel__column__type", 5},
               {"zel__disposition__severity", 3},  {"zel__disposition__reason", 15}};
  for (const auto& e : enums) {
    SCOPED_TRACE(e.prefix);
    auto d = sym<const ProtobufCEnumDescriptor*>((std::string(e.prefix) + "__descriptor").c_str());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->magic, PROTOBUF_C__ENUM_DESCRIPTOR_MAGIC);
    EXPECT_EQ(d->n_values, e.values);
    // The exported arrays must be the very ones the descriptor uses; equal copies at other
    // addresses would fail.
    EXPECT_EQ(sym<const void*>((std::string(e.prefix) + "__enum_values_by_number").c_str()), d->values);
    EXPECT_EQ(sym<const void*>((std::string(e.prefix) + "__enum_values_by_name").c_str()), d->values_by_name);
  }
  // The module links no protobuf-c runtime: its wire functions are its own and hidden.
  for (const char* name : {"protobuf_c_message_pack", "protobuf_c_message_unpack", "protobuf_c_version"})
    EXPECT_EQ(dlsym(handle, name), nullptr) << name;
  // The stand-in extension's working copy stays hidden: the two never meet.
  void* standIn = dlopen(XQ_XQCAL_MODULE, RTLD_LAZY | RTLD_LOCAL);
  ASSERT_NE(standIn, nullptr) << dlerror();
  // On a handle, dlsym also searches the libraries that were loaded as its dependencies, so null
  // rules those out too.
  for (const char* name : {"zel__request__pack", "zel__value__descriptor", "zel__request__init"})
    EXPECT_EQ(dlsym(standIn, name), nullptr) << name;
  dlclose(standIn);
}

TEST_F(ModuleSchema, InitWritesDescriptorThenZerosAndWireFunctionsDoNothing) {
  // The alignment lets the raw bytes be used as a message that contains pointers.
  alignas(8) unsigned char garbage[sizeof(Zel__Request)];
  // Filling with a nonzero pattern exposes each byte the init function fails to write.
  std::memset(garbage, 0xA5, sizeof garbage);
  sym<void (*)(Zel__Request*)>("zel__request__init")(reinterpret_cast<Zel__Request*>(garbage));
  const void* desc = sym<const void*>("zel__request__descriptor");
  // The message base is the first member and the descriptor pointer is the first thing in it, so
  // the message starts with that address.
  EXPECT_EQ(std::memcmp(garbage, &desc, sizeof desc), 0);
  // The check covers padding as well as fields. It also means that the request's strings start as
  // null pointers.
  for (size_t i = sizeof desc; i < sizeof garbage; ++i) ASSERT_EQ(garbage[i], 0) << "byte " << i;

  Full full(kWorking);
  uint8_t out[64];
  // A filled buffer makes a stray write visible even though the returned size is 0. The message
  // has every kind of content, so the 0 does not come from an empty response.
  std::memset(out, 0x5A, sizeof out);
  EXPECT_EQ(sym<size_t (*)(const Zel__Response*, uint8_t*)>("zel__response__pack")(&full.response, out), 0u);
  for (uint8_t b : out) ASSERT_EQ(b, 0x5A);
  EXPECT_EQ(sym<size_t (*)(const Zel__Response*)>("zel__response__get_packed_size")(&full.response), 0u);
  // This is well-formed input, field 1 with length zero, so the null result is not a reaction to
  // damaged bytes.
  const uint8_t wire[] = {0x0A, 0x00};
  EXPECT_EQ(sym<void* (*)(void*, size_t, const uint8_t*)>("zel__response__unpack")(nullptr, sizeof wire, wire),
            nullptr);
  // Nested messages have only an init function.
  EXPECT_EQ(dlsym(handle, "zel__debug_info__traceback_element__pack"), nullptr);
  // The enclosing message does export its pack function, so the null above belongs to the nested
  // type and not to debug information as a whole.
  EXPECT_NE(dlsym(handle, "zel__debug_info__pack"), nullptr);
}

}  // namespace
