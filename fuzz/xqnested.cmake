# The nested data store's code built into each target with the stand-in
# kernel in process:
# - xqnested_path_fuzz: path texts through the tokenizer;
# - xqnested_datastore_fuzz: bytes (Ion text or binary) read into a datastore
#   and written back as Ion text, which must read back to the same text;
# - xqnested_schema_fuzz: bytes read as a subset schema, then printed by walks
#   with and without stepping into derived types.
if(TARGET xqnested_objects)
  foreach(target xqnested_path_fuzz xqnested_datastore_fuzz xqnested_schema_fuzz)
    xq_fuzz_target(${target} CODE xqnested_objects xqnestedcore LIBS xqruntime xqkernel xq::ion
                   DEPENDS xqdictionary xqioe)
  endforeach()
endif()
