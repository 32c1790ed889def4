# The portable string runtime's printf engine against snprintf.
xq_program_verdex(cpr_bench cpr_bench_verdex)
add_executable(cpr_bench ${CMAKE_CURRENT_LIST_DIR}/cpr_bench.cpp ${cpr_bench_verdex})
target_link_libraries(cpr_bench PRIVATE cpr xqruntime xqkernel benchmark::benchmark)
