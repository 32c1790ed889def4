# Arbitrary bytes (Ion text or binary) read as a subset schema, which is then
# printed by walks with and without stepping into derived types; every walk
# ends with a status. The module's code built into the target with the
# stand-in kernel in process, under AddressSanitizer and
# UndefinedBehaviorSanitizer.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND TARGET xqnested)
  xq_program_verdex(xqnested_schema_fuzz xqnested_schema_fuzz_verdex)
  set(src ${CMAKE_SOURCE_DIR}/xqnested/src)
  add_executable(xqnested_schema_fuzz ${CMAKE_CURRENT_LIST_DIR}/xqnested_schema_fuzz.cpp
                 ${src}/xqnested.cpp ${src}/paths.cpp ${src}/ionio.cpp ${src}/pause.cpp ${src}/skabuff.cpp
                 ${src}/sfarray.cpp ${src}/ionerrors.cpp ${src}/nestedids.cpp ${src}/datastore.cpp
                 ${src}/datastoreion.cpp ${src}/subset_schema.cpp ${src}/subset_schema_ion.cpp
                 ${xqnested_schema_fuzz_verdex})
  target_include_directories(xqnested_schema_fuzz PRIVATE ${src})
  target_compile_options(xqnested_schema_fuzz PRIVATE -fsanitize=fuzzer,address,undefined
                         -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(xqnested_schema_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(xqnested_schema_fuzz PRIVATE xqruntime xqkernel xq_platform_headers xq::ion)
  add_dependencies(xqnested_schema_fuzz xqdictionary xqioe)
endif()
