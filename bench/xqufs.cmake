# The file-system extension's GCS write streams against the GCS stand-in's
# own open, write and close of the same bytes.
if(TARGET xqufs AND TARGET xqgcs)
  xq_program_verdex(xqufs_bench xqufs_bench_verdex)
  add_executable(xqufs_bench ${CMAKE_CURRENT_LIST_DIR}/xqufs_bench.cpp ${xqufs_bench_verdex})
  target_include_directories(xqufs_bench PRIVATE ${CMAKE_SOURCE_DIR}/xqufs/src)
  target_link_libraries(xqufs_bench PRIVATE xqruntime xqkernel xq_platform_headers benchmark::benchmark)
  add_dependencies(xqufs_bench xqufs xqgcs xqequ)
endif()
