# UTF conversions, UTF-8 counting and validation against ICU.
xq_program_verdex(utf8_bench utf8_bench_verdex)
add_executable(utf8_bench ${CMAKE_CURRENT_LIST_DIR}/utf8_bench.cpp ${utf8_bench_verdex})
target_link_libraries(utf8_bench PRIVATE xqruntime xqkernel benchmark::benchmark)
