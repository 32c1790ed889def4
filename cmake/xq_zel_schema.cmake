# xq_zel_schema(<outdir> <target-var>): generates the protobuf-c code of the
# ZEL message schema into <outdir> at build time and sets <target-var> to the
# generated source. Each user compiles its own copy: the client module with
# no-op wire functions, the stand-ins with the working runtime.
find_program(XQ_PROTOC_C protoc-c REQUIRED)
set(XQ_ZEL_PROTO ${CMAKE_SOURCE_DIR}/xqzel/schema/zel.proto)

function(xq_zel_schema outdir outvar)
  file(MAKE_DIRECTORY ${outdir})
  add_custom_command(
    OUTPUT ${outdir}/zel.pb-c.c ${outdir}/zel.pb-c.h
    COMMAND ${XQ_PROTOC_C} --proto_path=${CMAKE_SOURCE_DIR}/xqzel/schema --c_out=${outdir} ${XQ_ZEL_PROTO}
    DEPENDS ${XQ_ZEL_PROTO}
    COMMENT "Generating the ZEL schema in ${outdir}")
  set(${outvar} ${outdir}/zel.pb-c.c PARENT_SCOPE)
endfunction()
