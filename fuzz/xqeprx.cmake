# The regular-expression extension's parsers (pattern translation, the
# pre-pass, substitution programs).
if(TARGET xqeprx_parser)
  xq_fuzz_target(xqeprx_fuzz CODE xqeprx_parser xqruntime)
endif()
