# toTuples of the Python module against NumPy: a Python script run with
# Debian's interpreter against the stand-in ZEL server. `ninja plov_bench`
# runs it and prints its ratios.
if(TARGET _py314plov AND TARGET zelserver)
  include(${CMAKE_SOURCE_DIR}/cmake/xq_python.cmake)
  add_custom_target(plov_bench
    COMMAND ${XQ_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/plov_bench.py ${CMAKE_BINARY_DIR}/python
            ${CMAKE_SOURCE_DIR}/platform/python ${XQ_MODULE_DIR} $<TARGET_FILE:zelserver>
    USES_TERMINAL VERBATIM)
  add_dependencies(plov_bench python_boot_deps)
endif()
