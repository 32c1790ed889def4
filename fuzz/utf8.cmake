# The UTF conversions and the UTF-8 string library of the runtime library,
# the case mapping on the stand-in kernel's national-language services.
foreach(target utf8_decode_fuzz utf8_repair_fuzz utf8_case_fuzz)
  xq_fuzz_target(${target} CODE xqruntime LIBS xqkernel INCLUDES ${CMAKE_SOURCE_DIR}/runtime/src/utf8)
endforeach()
