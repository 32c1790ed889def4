# The engine utilities' configuration readers over a memory stream, with the
# line functions, the number conversion, the counted-string reader and the
# back-tick escaping of SQL names fed the same bytes; the utilities' code is
# built into the target. Seeded with the files in fuzz/seeds/zovjz_config_fuzz.
# Run with -max_len=1048576:
#   zovjz_config_fuzz -max_len=1048576 <corpus> <source>/fuzz/seeds/zovjz_config_fuzz
if(TARGET zovjzmetaobject)
  set(XQ_META_SRC ${CMAKE_SOURCE_DIR}/xqindbs2/src)
  xq_fuzz_target(zovjz_config_fuzz
    SOURCES ${XQ_META_SRC}/engine_config.cpp ${XQ_META_SRC}/engine_text.cpp ${XQ_META_SRC}/engine_sql.cpp
    INCLUDES ${XQ_META_SRC} ${CMAKE_SOURCE_DIR}/xqindbcli/src
    LIBS xqruntime xqkernel xq_platform_headers xqindbs2_headers ${CMAKE_DL_LIBS})
endif()
