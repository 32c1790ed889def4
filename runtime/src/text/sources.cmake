# XQChar and byte primitives, number and date text, UUID and base64, the
# lock-free structures.
set(XQ_TEXT_DIR ${CMAKE_CURRENT_LIST_DIR})
target_sources(xqruntime PRIVATE
  ${XQ_TEXT_DIR}/bytes.cpp
  ${XQ_TEXT_DIR}/vector_generic.cpp
  ${XQ_TEXT_DIR}/vector_avx2.cpp
  ${XQ_TEXT_DIR}/xqchar.cpp
  ${XQ_TEXT_DIR}/case.cpp
  ${XQ_TEXT_DIR}/classes.cpp
  ${XQ_TEXT_DIR}/unicode_tables.cpp
  ${XQ_TEXT_DIR}/numbers.cpp
  ${XQ_TEXT_DIR}/clock.cpp
  ${XQ_TEXT_DIR}/uuid.cpp
  ${XQ_TEXT_DIR}/base64.cpp
  ${XQ_TEXT_DIR}/base64_avx2.cpp
  ${XQ_TEXT_DIR}/lockfree.cpp
)
