# Replies of the secrets service through the scripted HTTP client: the code
# and the body from the input, for every operation that reads a reply.
if(TARGET xqvault_objects)
  xq_fuzz_target(xqvault_reply_fuzz CODE xqvault_objects LIBS cpr xqruntime xqkernel
                 INCLUDES ${CMAKE_SOURCE_DIR}/xqvault/src DEPENDS xqhttpc xqinstjson xqdictionary)
endif()
