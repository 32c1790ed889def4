# libFuzzer targets of the portable string runtime: percent-encoding, the
# conversions (UTF-8 and ISO-8859-1 through XQChar text and back), and the
# tokenizer with the format directive scanner. The library and the
# runtime are built into them under coverage, ASan and UBSan.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  return()
endif()
set(XQ_CPR_FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
# Deferred to the end of the folder, once the runtime's fuzz build exists.
function(xq_cpr_fuzz_targets)
get_target_property(xq_cpr_sources cpr SOURCES)
get_target_property(xq_cpr_dir cpr SOURCE_DIR)
list(TRANSFORM xq_cpr_sources PREPEND ${xq_cpr_dir}/)
add_library(cpr_fuzz STATIC ${xq_cpr_sources})
target_include_directories(cpr_fuzz PUBLIC ${xq_cpr_dir}/include PRIVATE ${xq_cpr_dir}/src)
target_compile_options(cpr_fuzz PRIVATE ${XQ_CPR_FUZZ_FLAGS})
target_link_libraries(cpr_fuzz PUBLIC xqruntime_fuzz)
set_target_properties(cpr_fuzz PROPERTIES CXX_VISIBILITY_PRESET hidden POSITION_INDEPENDENT_CODE ON)

foreach(target cpr_url_fuzz cpr_convert_fuzz cpr_text_fuzz)
  xq_program_verdex(${target} verdex)
  add_executable(${target} ${CMAKE_SOURCE_DIR}/fuzz/${target}.cpp ${verdex})
  target_compile_options(${target} PRIVATE ${XQ_CPR_FUZZ_FLAGS})
  target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${target} PRIVATE cpr_fuzz xqruntime_fuzz xqkernel)
endforeach()
endfunction()
cmake_language(DEFER CALL xq_cpr_fuzz_targets)
