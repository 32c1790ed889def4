# The whole module's code, built into a target.
file(GLOB XQUFS_FUZZ_SOURCES ${CMAKE_SOURCE_DIR}/xqufs/src/*.cpp)
list(APPEND XQUFS_FUZZ_SOURCES ${CMAKE_SOURCE_DIR}/xqzel/src/zelz_cvt.cpp)
function(xqufs_fuzz_module_code target)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/xqufs/src ${CMAKE_SOURCE_DIR}/xqzel/src
                             $<TARGET_PROPERTY:cpr,INTERFACE_INCLUDE_DIRECTORIES>)
  target_link_libraries(${target} PRIVATE $<TARGET_FILE:cpr> xqindbcli_rest xqruntime xqkernel xq_platform_headers)
  add_dependencies(${target} cpr)
endfunction()

# GCS listings over names that the store supplies: the file-system
# extension's code built into the target with the stand-in kernel in
# process, the in-memory GCS store and the queue extension loaded by name,
# under AddressSanitizer and UndefinedBehaviorSanitizer.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND TARGET xqufs)
  xq_program_verdex(xqufs_listing_fuzz xqufs_listing_fuzz_verdex)
  add_executable(xqufs_listing_fuzz ${CMAKE_CURRENT_LIST_DIR}/xqufs_listing_fuzz.cpp ${XQUFS_FUZZ_SOURCES}
                 ${xqufs_listing_fuzz_verdex})
  xqufs_fuzz_module_code(xqufs_listing_fuzz)
  target_compile_options(xqufs_listing_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined)
  target_link_options(xqufs_listing_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  add_dependencies(xqufs_listing_fuzz xqgcs xqequ)
endif()

# S3 and ADLS listings over keys, entries and pages that the stores supply:
# the same module code, with the in-memory S3 and Azure stand-ins and the
# format extension loaded by name.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND TARGET xqufs)
  xq_program_verdex(xqufs_stores_fuzz xqufs_stores_fuzz_verdex)
  add_executable(xqufs_stores_fuzz ${CMAKE_CURRENT_LIST_DIR}/xqufs_stores_fuzz.cpp ${XQUFS_FUZZ_SOURCES}
                 ${xqufs_stores_fuzz_verdex})
  xqufs_fuzz_module_code(xqufs_stores_fuzz)
  target_compile_options(xqufs_stores_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined)
  target_link_options(xqufs_stores_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  add_dependencies(xqufs_stores_fuzz xqs3 xqioe xqazure xqefmt)
endif()
