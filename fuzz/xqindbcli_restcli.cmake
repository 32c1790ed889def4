# The REST clients' reply tree (reply text through the JSON extension, and
# the tree's callbacks driven by arbitrary events).
if(TARGET xqindbcli_restcli)
  xq_fuzz_target(xqindbcli_reply_tree_fuzz CODE xqindbcli_restcli
                 LIBS xqindbcli_rest xqindbcli_util xqindbcli_headers xq_platform_headers xqruntime xqkernel
                 INCLUDES ${CMAKE_SOURCE_DIR}/xqindbcli/src/restcli DEPENDS xqejson)
endif()
