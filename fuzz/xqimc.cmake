# The compiler broker's beautifier and option words on arbitrary input, under
# coverage, ASan and UBSan, on the stand-in kernel.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND TARGET xqkernel AND DEFINED XQIMC_SOURCES_ABS)
  foreach(target xqimc_beautify_fuzz xqimc_options_fuzz)
    xq_program_verdex(${target} verdex)
    add_executable(${target} ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp ${XQIMC_SOURCES_ABS} ${verdex})
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/compiler/include ${CMAKE_SOURCE_DIR}/compiler/src)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer
                           -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${target} PRIVATE xqruntime xqkernel)
  endforeach()
endif()
