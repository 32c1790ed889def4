# The GPU reservation module's side of the daemon exchanges, fed by a peer
# that answers with the fuzzer's bytes, with the stand-in kernel in process.
if(TARGET xqzovgpu_comm)
  xq_fuzz_target(xqzovgpu_comm_fuzz CODE xqzovgpu_comm LIBS xqruntime xqkernel pthread)
endif()
