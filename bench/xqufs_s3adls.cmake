# The file-system extension's S3 and ADLS write streams against the S3
# engine's and the Azure writer's own writes of the same bytes.
if(TARGET xqufs AND TARGET xqs3 AND TARGET xqazure)
  xq_program_verdex(xqufs_s3adls_bench xqufs_s3adls_bench_verdex)
  add_executable(xqufs_s3adls_bench ${CMAKE_CURRENT_LIST_DIR}/xqufs_s3adls_bench.cpp ${xqufs_s3adls_bench_verdex})
  target_include_directories(xqufs_s3adls_bench PRIVATE ${CMAKE_SOURCE_DIR}/xqufs/src)
  target_link_libraries(xqufs_s3adls_bench PRIVATE xqruntime xqkernel xq_platform_headers benchmark::benchmark)
  add_dependencies(xqufs_s3adls_bench xqufs xqs3 xqioe xqazure xqefmt)
endif()
