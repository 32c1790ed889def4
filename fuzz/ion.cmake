# The Ion text and binary readers of the Ion library substitute (binary
# inputs are the bytes after the version marker).
if(TARGET xqion)
  foreach(target ion_text_reader_fuzz ion_binary_reader_fuzz)
    xq_fuzz_target(${target} CODE xqion INCLUDES ${CMAKE_SOURCE_DIR}/compat/ion/tests)
  endforeach()
endif()
