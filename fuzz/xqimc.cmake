# The compiler broker's beautifier and option words on the stand-in kernel.
if(TARGET xqimc_core)
  foreach(target xqimc_beautify_fuzz xqimc_options_fuzz)
    xq_fuzz_target(${target} CODE xqimc_core LIBS xqruntime xqkernel)
  endforeach()
endif()
