# The Java output capture's cutting of bytes into lines with their levels,
# with the separator mode on and off. It needs no VM and no kernel.
if(TARGET xqjsetout)
  xq_fuzz_target(jsetout_lines_fuzz CODE xqjsetout)
endif()
