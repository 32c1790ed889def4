# Look-ups of the data modules with arbitrary input: locale keys against
# localedata_en, message ids and alternate types against both message tables,
# keys against both Big5 hash tables; the modules' code built into the
# target under AddressSanitizer and UndefinedBehaviorSanitizer.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND TARGET big5table)
  set(CODE en)
  configure_file(${CMAKE_SOURCE_DIR}/data/locale/locale_entry.cpp.in ${CMAKE_CURRENT_BINARY_DIR}/data_fuzz_locale_entry.cpp @ONLY)
  xq_program_verdex(data_lookup_fuzz data_lookup_fuzz_verdex)
  add_executable(data_lookup_fuzz ${CMAKE_CURRENT_LIST_DIR}/data_lookup_fuzz.cpp
                 ${CMAKE_SOURCE_DIR}/data/src/data_module.cpp ${CMAKE_SOURCE_DIR}/data/src/msg_table.cpp
                 ${CMAKE_SOURCE_DIR}/data/msgs/clientmsgs_en.cpp ${CMAKE_SOURCE_DIR}/data/msgs/webhdfsmsgs_en.cpp
                 ${CMAKE_SOURCE_DIR}/data/big5/big5table.cpp ${CMAKE_SOURCE_DIR}/data/locale/locale_data.cpp
                 ${CMAKE_SOURCE_DIR}/data/locale/records/records_en.cpp
                 ${CMAKE_CURRENT_BINARY_DIR}/data_fuzz_locale_entry.cpp ${data_lookup_fuzz_verdex})
  target_include_directories(data_lookup_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/data/src ${CMAKE_SOURCE_DIR}/data/big5)
  target_compile_options(data_lookup_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined)
  target_link_options(data_lookup_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(data_lookup_fuzz PRIVATE xqruntime xqkernel)
endif()
