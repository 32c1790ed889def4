# GPU reservation round trips through the module against the same request
# bytes sent by a bare loop to the same stand-in daemon.
if(TARGET xqzovgpu AND TARGET zovgpud)
  xq_program_verdex(xqzovgpu_bench xqzovgpu_bench_verdex)
  add_executable(xqzovgpu_bench ${CMAKE_CURRENT_LIST_DIR}/xqzovgpu_bench.cpp
                 ${CMAKE_SOURCE_DIR}/xqzovgpu/src/xqzovgpu_comm.cpp ${xqzovgpu_bench_verdex})
  target_include_directories(xqzovgpu_bench PRIVATE ${CMAKE_SOURCE_DIR}/xqzovgpu/src)
  target_link_libraries(xqzovgpu_bench PRIVATE xqruntime xqkernel xq_platform_headers benchmark::benchmark dl)
  xq_build_paths(xqzovgpu_bench PRIVATE XQ_PROGRAM_DIR "${XQ_PROGRAM_DIR}")
  add_dependencies(xqzovgpu_bench xqzovgpu xqnvgpuutl xqels zovgpud)
endif()
