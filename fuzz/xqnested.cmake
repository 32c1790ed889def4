# Path texts through the nested data store's tokenizer, the module's code
# built into the target with the stand-in kernel in process, under
# AddressSanitizer and UndefinedBehaviorSanitizer.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND TARGET xqnested)
  xq_program_verdex(xqnested_path_fuzz xqnested_path_fuzz_verdex)
  add_executable(xqnested_path_fuzz ${CMAKE_CURRENT_LIST_DIR}/xqnested_path_fuzz.cpp
                 ${CMAKE_SOURCE_DIR}/xqnested/src/xqnested.cpp ${CMAKE_SOURCE_DIR}/xqnested/src/paths.cpp
                 ${CMAKE_SOURCE_DIR}/xqnested/src/ionio.cpp ${CMAKE_SOURCE_DIR}/xqnested/src/pause.cpp
                 ${CMAKE_SOURCE_DIR}/xqnested/src/skabuff.cpp ${CMAKE_SOURCE_DIR}/xqnested/src/sfarray.cpp
                 ${CMAKE_SOURCE_DIR}/xqnested/src/ionerrors.cpp ${CMAKE_SOURCE_DIR}/xqnested/src/nestedids.cpp
                 ${CMAKE_SOURCE_DIR}/xqnested/src/datastore.cpp ${CMAKE_SOURCE_DIR}/xqnested/src/datastoreion.cpp
                 ${CMAKE_SOURCE_DIR}/xqnested/src/subset_schema.cpp
                 ${CMAKE_SOURCE_DIR}/xqnested/src/subset_schema_ion.cpp ${xqnested_path_fuzz_verdex})
  target_include_directories(xqnested_path_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/xqnested/src)
  target_compile_options(xqnested_path_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined)
  target_link_options(xqnested_path_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(xqnested_path_fuzz PRIVATE xqruntime xqkernel xq_platform_headers xq::ion)
  add_dependencies(xqnested_path_fuzz xqdictionary xqioe)
endif()
