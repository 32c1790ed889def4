# Vector variants of the text primitives against their generic variants, and
# base64 against OpenSSL.
find_package(OpenSSL REQUIRED)
xq_program_verdex(text_bench text_bench_verdex)
add_executable(text_bench ${CMAKE_CURRENT_LIST_DIR}/text_bench.cpp ${text_bench_verdex})
target_include_directories(text_bench PRIVATE ${CMAKE_SOURCE_DIR}/runtime/src/text)
target_link_libraries(text_bench PRIVATE xqruntime xqkernel benchmark::benchmark OpenSSL::Crypto)
