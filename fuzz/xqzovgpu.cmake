# The GPU reservation module's side of the daemon exchanges, fed by a peer
# that answers with the fuzzer's bytes; the module's code built into the
# target with the stand-in kernel in process.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND TARGET xqzovgpu)
  xq_program_verdex(xqzovgpu_comm_fuzz xqzovgpu_comm_fuzz_verdex)
  add_executable(xqzovgpu_comm_fuzz ${CMAKE_CURRENT_LIST_DIR}/xqzovgpu_comm_fuzz.cpp
                 ${CMAKE_SOURCE_DIR}/xqzovgpu/src/xqzovgpu_comm.cpp ${xqzovgpu_comm_fuzz_verdex})
  target_include_directories(xqzovgpu_comm_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/xqzovgpu/src)
  target_compile_options(xqzovgpu_comm_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined)
  target_link_options(xqzovgpu_comm_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(xqzovgpu_comm_fuzz PRIVATE xqruntime xqkernel xq_platform_headers pthread)
endif()
