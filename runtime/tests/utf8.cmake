# UTF conversions and the UTF-8 string library.
xq_add_test(runtime_utf8_convert_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/utf8_convert_test.cpp LABEL runtime)
xq_add_test(runtime_utf8_chars_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/utf8_chars_test.cpp LABEL runtime)
xq_add_test(runtime_utf8_case_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/utf8_case_test.cpp LABEL runtime)
# The AVX2 and generic variants of the UTF-8 kernels against each other.
xq_add_test(runtime_utf8_kernels_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/utf8_kernels_test.cpp LABEL runtime)
target_include_directories(runtime_utf8_kernels_test PRIVATE ${CMAKE_SOURCE_DIR}/runtime/src/utf8 ${CMAKE_CURRENT_LIST_DIR})
