# UTF conversions and the UTF-8 string library.
xq_add_test(runtime_utf8_convert_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/utf8_convert_test.cpp LABEL runtime)
xq_add_test(runtime_utf8_chars_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/utf8_chars_test.cpp LABEL runtime)
xq_add_test(runtime_utf8_case_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/utf8_case_test.cpp LABEL runtime)
