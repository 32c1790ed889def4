# Arbitrary bytes (Ion text or binary) read into a datastore and written back
# as Ion text, which must read back to the same text; the module's code built
# into the target with the stand-in kernel in process, under
# AddressSanitizer and UndefinedBehaviorSanitizer.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND TARGET xqnested)
  xq_program_verdex(xqnested_datastore_fuzz xqnested_datastore_fuzz_verdex)
  set(src ${CMAKE_SOURCE_DIR}/xqnested/src)
  add_executable(xqnested_datastore_fuzz ${CMAKE_CURRENT_LIST_DIR}/xqnested_datastore_fuzz.cpp
                 ${src}/xqnested.cpp ${src}/paths.cpp ${src}/ionio.cpp ${src}/pause.cpp ${src}/skabuff.cpp
                 ${src}/sfarray.cpp ${src}/ionerrors.cpp ${src}/nestedids.cpp ${src}/datastore.cpp
                 ${src}/datastoreion.cpp ${src}/subset_schema.cpp ${src}/subset_schema_ion.cpp
                 ${xqnested_datastore_fuzz_verdex})
  target_include_directories(xqnested_datastore_fuzz PRIVATE ${src})
  target_compile_options(xqnested_datastore_fuzz PRIVATE -fsanitize=fuzzer,address,undefined
                         -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(xqnested_datastore_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(xqnested_datastore_fuzz PRIVATE xqruntime xqkernel xq_platform_headers xq::ion)
  add_dependencies(xqnested_datastore_fuzz xqdictionary xqioe)
endif()
