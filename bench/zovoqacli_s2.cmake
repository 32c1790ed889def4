# The SingleStore back end's model publishing against the same work done
# with bare Connector/C and zlib, on one MariaDB server.
if(TARGET zovoqacli_s2 AND TARGET xq_mariadb_fixture)
  find_package(ZLIB REQUIRED)
  xq_program_verdex(zovoqacli_s2_bench zovoqacli_s2_bench_verdex)
  add_executable(zovoqacli_s2_bench ${CMAKE_CURRENT_LIST_DIR}/zovoqacli_s2_bench.cpp ${zovoqacli_s2_bench_verdex})
  target_link_libraries(zovoqacli_s2_bench PRIVATE xqruntime xqkernel xq_mariadb_fixture xqindbcli_headers
                        xq_platform_headers ZLIB::ZLIB benchmark::benchmark)
  add_dependencies(zovoqacli_s2_bench zovoqacli_s2 zovjzclihelper xqezlib xqsecure)
endif()
