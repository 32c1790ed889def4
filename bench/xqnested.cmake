# The growable array's append and subscript at two sizes, subscripts under a
# concurrent appender, and its quicksort against std::sort.
if(TARGET xqnestedcore)
  xq_program_verdex(xqnested_bench xqnested_bench_verdex)
  add_executable(xqnested_bench ${CMAKE_CURRENT_LIST_DIR}/xqnested_bench.cpp ${xqnested_bench_verdex})
  target_link_libraries(xqnested_bench PRIVATE xqnestedcore xqruntime xqkernel benchmark::benchmark)
endif()
