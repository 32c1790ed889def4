# Tests of the XQChar and byte primitives, number and date text, UUID and
# base64, the lock-free structures, and the stand-in kernel's basic
# national-language services they rely on.
set(XQ_TEXT_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
xq_add_test(xq_text_tests LABEL runtime SOURCES
  ${XQ_TEXT_TEST_DIR}/text_support.cpp
  ${XQ_TEXT_TEST_DIR}/text_bytes_test.cpp
  ${XQ_TEXT_TEST_DIR}/text_vector_test.cpp
  ${XQ_TEXT_TEST_DIR}/text_case_test.cpp
  ${XQ_TEXT_TEST_DIR}/text_classes_test.cpp
  ${XQ_TEXT_TEST_DIR}/text_numbers_test.cpp
  ${XQ_TEXT_TEST_DIR}/text_clock_test.cpp
  ${XQ_TEXT_TEST_DIR}/text_codecs_test.cpp
  ${XQ_TEXT_TEST_DIR}/text_nls_test.cpp)
target_include_directories(xq_text_tests PRIVATE ${CMAKE_SOURCE_DIR}/runtime/src/text ${XQ_TEXT_TEST_DIR})

# The stress test of the lock-free structures on its own, so that a
# ThreadSanitizer build can take just this one.
xq_add_test(xq_lockfree_tests LABEL runtime SOURCES ${XQ_TEXT_TEST_DIR}/text_lockfree_test.cpp
            THREADS TextLockFreeStress.*)
