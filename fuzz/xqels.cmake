# The program runner's quoting and splitting (in its header).
xq_fuzz_target(xqels_quote_fuzz LIBS xq_platform_headers)
