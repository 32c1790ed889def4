# Base64 decoding and UUID parsing of the runtime library.
xq_fuzz_target(base64_uuid_fuzz CODE xqruntime)
