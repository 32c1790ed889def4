# toTuples of the Python module against NumPy: a Python script run with
# Debian's interpreter against the stand-in ZEL server. `ninja plov_bench`
# runs it and prints its ratios. The script reads the table's rows in place
# at the offsets plov_layout prints from the module's own headers.
if(TARGET _py314plov AND TARGET zelserver)
  include(${CMAKE_SOURCE_DIR}/cmake/xq_python.cmake)
  add_executable(plov_layout ${CMAKE_CURRENT_LIST_DIR}/plov_layout.cpp)
  target_include_directories(plov_layout PRIVATE ${XQ_PYTHON_INCLUDE} ${CMAKE_SOURCE_DIR}/python
                             ${CMAKE_SOURCE_DIR}/xqzel/src ${CMAKE_SOURCE_DIR}/platform/include)
  target_compile_definitions(plov_layout PRIVATE Py_LIMITED_API=${XQ_PY_LIMITED_API})
  target_link_libraries(plov_layout PRIVATE xqruntime_headers)
  add_custom_target(plov_bench
    COMMAND ${XQ_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/plov_bench.py ${CMAKE_BINARY_DIR}/python
            ${CMAKE_SOURCE_DIR}/platform/python ${XQ_MODULE_DIR} $<TARGET_FILE:zelserver>
            $<TARGET_FILE:plov_layout>
    USES_TERMINAL VERBATIM)
  add_dependencies(plov_bench python_boot_deps plov_layout)
endif()
