# Look-ups of the data modules with arbitrary input: locale keys against
# localedata_en, message ids and alternate types against both message tables,
# keys against both Big5 hash tables; the modules' code built into the target.
if(TARGET big5table)
  xq_fuzz_target(data_lookup_fuzz
                 CODE localedata_en_objects clientmsgs_en_objects webhdfsmsgs_en_objects big5table_objects
                      xqdata_locale xqdata_common xqruntime
                 LIBS xqkernel INCLUDES ${CMAKE_SOURCE_DIR}/data/src)
endif()
