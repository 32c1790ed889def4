# The stand-in server-client extension: envelopes and zel messages from the
# server, decoded in the client's process.
if(TARGET zellink)
  xq_fuzz_target(zelwire_fuzz CODE zellink zelwire xqcal_records LIBS xq_platform_headers)
endif()
