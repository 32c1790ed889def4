# Option look-ups of the appenders' helpers with names and values from the
# input.
if(TARGET xqresult)
  xq_fuzz_target(xqresult_option_fuzz CODE xqresult xq4arbt_table LIBS xqruntime xqkernel xq_platform_headers)
endif()
