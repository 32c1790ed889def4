# The regular-expression extension against libperl called directly on the
# same compiled pattern, with Debian's PCRE2 beside them for reference.
if(TARGET xqeprx)
  find_package(PerlLibs REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(XQ_PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
  xq_program_verdex(xqeprx_bench xqeprx_bench_verdex)
  add_executable(xqeprx_bench ${CMAKE_CURRENT_LIST_DIR}/xqeprx_bench.cpp ${xqeprx_bench_verdex})
  target_include_directories(xqeprx_bench PRIVATE ${CMAKE_SOURCE_DIR}/xqext/src)
  target_include_directories(xqeprx_bench SYSTEM PRIVATE ${PERL_INCLUDE_PATH})
  target_compile_options(xqeprx_bench PRIVATE -D_REENTRANT -D_GNU_SOURCE -fwrapv -fno-strict-aliasing)
  target_link_libraries(xqeprx_bench PRIVATE xqruntime xqkernel benchmark::benchmark ${PERL_LIBRARY}
                        PkgConfig::XQ_PCRE2)
  add_dependencies(xqeprx_bench xqeprx)
endif()
