# The analytics-server client: the option-string reader, the boot's readers
# of outside text, base64 decoding, and the renumbering of parameter indices
# in server messages.
if(NOT TARGET xqzel OR NOT TARGET plovboot)
  return()
endif()
xq_fuzz_target(zel_options_fuzz CODE xqzel)
xq_fuzz_target(boot_readers_fuzz CODE plovboot LIBS ${CMAKE_DL_LIBS})
xq_fuzz_target(zelz_base64_fuzz CODE xqzelz xqruntime)
xq_fuzz_target(zel_renumber_fuzz CODE xqzel xqruntime)
