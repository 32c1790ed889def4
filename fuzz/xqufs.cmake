# GCS listings over names that the store supplies: the file-system
# extension's code built into the target with the stand-in kernel in
# process, the in-memory GCS store and the queue extension loaded by name,
# under AddressSanitizer and UndefinedBehaviorSanitizer.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND TARGET xqufs)
  xq_program_verdex(xqufs_listing_fuzz xqufs_listing_fuzz_verdex)
  add_executable(xqufs_listing_fuzz ${CMAKE_CURRENT_LIST_DIR}/xqufs_listing_fuzz.cpp
                 ${CMAKE_SOURCE_DIR}/xqufs/src/xqufs.cpp ${CMAKE_SOURCE_DIR}/xqufs/src/gcs.cpp
                 ${CMAKE_SOURCE_DIR}/xqufs/src/gcs_stream.cpp ${xqufs_listing_fuzz_verdex})
  target_include_directories(xqufs_listing_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/xqufs/src)
  target_compile_options(xqufs_listing_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined)
  target_link_options(xqufs_listing_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(xqufs_listing_fuzz PRIVATE xqruntime xqkernel xq_platform_headers)
  add_dependencies(xqufs_listing_fuzz xqgcs xqequ)
endif()
