# UTF-8 fields, searching, translation, LIKE, and number and date text.
xq_add_test(runtime_utf8field_edit_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/utf8field_edit_test.cpp LABEL runtime)
xq_add_test(runtime_utf8field_search_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/utf8field_search_test.cpp LABEL runtime)
xq_add_test(runtime_utf8field_numtext_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/utf8field_numtext_test.cpp LABEL runtime)
