# The file-system extension's code built into each target with the stand-in
# kernel in process:
# - xqufs_listing_fuzz: GCS listings over names that the in-memory GCS store
#   supplies, the queue extension loaded by name;
# - xqufs_stores_fuzz: S3 and ADLS listings over keys, entries and pages that
#   the in-memory S3 and Azure stand-ins supply, the format extension loaded
#   by name;
# - xqufs_adls_reply_fuzz: the ADLS token reply's tree over arbitrary reply
#   text, the JSON extension's event parser loaded by name;
# - xqufs_adls_cache_fuzz: the ADLS credential cache's parsers over arbitrary
#   cache text and service replies, the base64 decoding included.
if(TARGET xqufs_objects)
  set(deps_xqufs_listing_fuzz xqgcs xqequ)
  set(deps_xqufs_stores_fuzz xqs3 xqioe xqazure xqefmt)
  set(deps_xqufs_adls_reply_fuzz xqejson)
  set(deps_xqufs_adls_cache_fuzz xqejson)
  foreach(target xqufs_listing_fuzz xqufs_stores_fuzz xqufs_adls_reply_fuzz xqufs_adls_cache_fuzz)
    xq_fuzz_target(${target} CODE xqufs_objects LIBS cpr xqindbcli_rest xqruntime xqkernel
                   INCLUDES ${CMAKE_SOURCE_DIR}/xqufs/src DEPENDS ${deps_${target}})
  endforeach()
endif()
