# The in-database adapter's parsers of caller text: the connection-options
# grammar behind populate, the getters and the table-name builders, and the
# util library's splitters, Spark properties parser and property replacement;
# their code built into the target under AddressSanitizer and
# UndefinedBehaviorSanitizer. Run with -max_len=1048576.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND TARGET zovoqacli_dbconopts)
  xq_program_verdex(xqindbcli_options_fuzz xqindbcli_options_fuzz_verdex)
  set(XQ_INDBCLI_SRC ${CMAKE_SOURCE_DIR}/xqindbcli/src)
  add_executable(xqindbcli_options_fuzz ${CMAKE_CURRENT_LIST_DIR}/xqindbcli_options_fuzz.cpp
                 ${XQ_INDBCLI_SRC}/util_tokenize.cpp ${XQ_INDBCLI_SRC}/util_spark.cpp
                 ${XQ_INDBCLI_SRC}/util_property.cpp
                 ${XQ_INDBCLI_SRC}/dbconopts/zovoqacli_dbconopts.cpp ${XQ_INDBCLI_SRC}/dbconopts/option_grammar.cpp
                 ${XQ_INDBCLI_SRC}/dbconopts/getters.cpp ${XQ_INDBCLI_SRC}/dbconopts/populate.cpp
                 ${XQ_INDBCLI_SRC}/dbconopts/table_names.cpp ${XQ_INDBCLI_SRC}/dbconopts/target_platform.cpp
                 ${xqindbcli_options_fuzz_verdex})
  target_include_directories(xqindbcli_options_fuzz PRIVATE ${XQ_INDBCLI_SRC} ${XQ_INDBCLI_SRC}/dbconopts
                             ${CMAKE_SOURCE_DIR}/xqindbcli/include)
  target_compile_options(xqindbcli_options_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined)
  target_link_options(xqindbcli_options_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(xqindbcli_options_fuzz PRIVATE xqruntime xqkernel xq_platform_headers)
endif()
