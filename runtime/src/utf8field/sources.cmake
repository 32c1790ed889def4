# The UTF-8 string library, continued: fields, searching, translation, LIKE,
# and number and date text.
target_sources(xqruntime PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/field.cpp
  ${CMAKE_CURRENT_LIST_DIR}/search.cpp
  ${CMAKE_CURRENT_LIST_DIR}/translate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/like.cpp
  ${CMAKE_CURRENT_LIST_DIR}/numtext.cpp
)
