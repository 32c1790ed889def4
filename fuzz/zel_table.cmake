# The client's result tables and formatters: table blobs through the table
# extension's checks and every getter, and the splitting of format texts;
# the client with the stand-in kernel.
if(NOT TARGET xqzel OR NOT TARGET xqctb_tables)
  return()
endif()
include(${CMAKE_SOURCE_DIR}/cmake/xq_python.cmake)
set(XQ_ZEL_FUZZ_LINK LIBS plovboot xqzelz xqruntime xqkernel Python3::Python ${CMAKE_DL_LIBS}
    LINK_OPTIONS LINKER:--no-as-needed)
xq_fuzz_target(zel_table_fuzz CODE xqzel xqctb_tables ${XQ_ZEL_FUZZ_LINK}
               INCLUDES ${CMAKE_SOURCE_DIR}/platform/ext/xqctb PATHS XQ_DEFAULT_MODULE_DIR "${XQ_MODULE_DIR}"
               DEPENDS xqctb xqedynmsg xqeeam)
xq_fuzz_target(zel_format_text_fuzz CODE xqzel ${XQ_ZEL_FUZZ_LINK} PATHS XQ_DEFAULT_MODULE_DIR "${XQ_MODULE_DIR}")
