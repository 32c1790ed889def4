# The CUDA back end against nvcc run directly on the same text.
if(TARGET xqnvtools)
  xq_program_verdex(xqnvtools_bench xqnvtools_bench_verdex)
  add_executable(xqnvtools_bench ${CMAKE_CURRENT_LIST_DIR}/xqnvtools_bench.cpp ${xqnvtools_bench_verdex})
  target_link_libraries(xqnvtools_bench PRIVATE xqruntime xqkernel xqimc_headers benchmark::benchmark dl)
  add_dependencies(xqnvtools_bench xqimc xqnvtools xqels xqioe)
endif()
