# Documents read back by the metadata-object module: a metadata object
# created and populated over a filled record, an action and a variable
# comment; the module's code built into the target under AddressSanitizer and
# UndefinedBehaviorSanitizer, the JSON extension loaded by name. Seeded with
# the golden texts in fuzz/seeds/zovjzmetaobject. Run with -max_len=1048576:
#   zovjzmetaobject_fuzz -max_len=1048576 <corpus> <source>/fuzz/seeds/zovjzmetaobject
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND TARGET zovjzmetaobject)
  xq_program_verdex(zovjzmetaobject_fuzz zovjzmetaobject_fuzz_verdex)
  set(XQ_META_SRC ${CMAKE_SOURCE_DIR}/xqindbs2/src)
  add_executable(zovjzmetaobject_fuzz ${CMAKE_CURRENT_LIST_DIR}/zovjzmetaobject_fuzz.cpp
                 ${XQ_META_SRC}/zovjzmetaobject.cpp ${XQ_META_SRC}/json_access.cpp ${XQ_META_SRC}/metadata_json.cpp
                 ${XQ_META_SRC}/action_json.cpp ${XQ_META_SRC}/engine_text.cpp ${XQ_META_SRC}/engine_transcode.cpp
                 ${XQ_META_SRC}/engine_buffer.cpp ${XQ_META_SRC}/engine_names.cpp
                 ${CMAKE_SOURCE_DIR}/xqindbcli/src/util_buffer.cpp ${zovjzmetaobject_fuzz_verdex})
  # The util library's code as the module links it: its engine build.
  target_compile_definitions(zovjzmetaobject_fuzz PRIVATE ZOVUTIL_ENGINE_BUILD)
  target_include_directories(zovjzmetaobject_fuzz PRIVATE ${XQ_META_SRC} ${CMAKE_SOURCE_DIR}/xqindbcli/src)
  target_compile_options(zovjzmetaobject_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined)
  target_link_options(zovjzmetaobject_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(zovjzmetaobject_fuzz PRIVATE xqruntime xqkernel xq_platform_headers xqindbs2_headers
                        ${CMAKE_DL_LIBS})
  add_dependencies(zovjzmetaobject_fuzz xqejson)
endif()
