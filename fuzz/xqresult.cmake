# Option look-ups of the appenders' helpers with names and values from the
# input.
if(TARGET xqresult)
  xq_fuzz_target(xqresult_option_fuzz CODE xqresult SOURCES ${CMAKE_SOURCE_DIR}/xqcommon/src/xq4arbt_table.cpp
                 LIBS xqruntime xqkernel xq_platform_headers)
endif()
