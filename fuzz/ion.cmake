# The Ion text reader of the Ion library substitute, under coverage, ASan and
# UBSan.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT TARGET xqion)
  return()
endif()
set(XQ_ION_DIR ${CMAKE_SOURCE_DIR}/compat/ion)
add_executable(ion_text_reader_fuzz ${CMAKE_CURRENT_LIST_DIR}/ion_text_reader_fuzz.cpp
               ${XQ_ION_DIR}/src/reader.cpp ${XQ_ION_DIR}/src/writer.cpp)
target_include_directories(ion_text_reader_fuzz PRIVATE ${XQ_ION_DIR}/include ${XQ_ION_DIR}/tests)
target_compile_options(ion_text_reader_fuzz PRIVATE -fsanitize=fuzzer,address,undefined
                       -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
target_link_options(ion_text_reader_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)

# The binary reader: inputs are the bytes after the version marker.
add_executable(ion_binary_reader_fuzz ${CMAKE_CURRENT_LIST_DIR}/ion_binary_reader_fuzz.cpp
               ${XQ_ION_DIR}/src/reader.cpp ${XQ_ION_DIR}/src/symtab.cpp ${XQ_ION_DIR}/src/writer.cpp)
target_include_directories(ion_binary_reader_fuzz PRIVATE ${XQ_ION_DIR}/include ${XQ_ION_DIR}/tests)
target_compile_options(ion_binary_reader_fuzz PRIVATE -fsanitize=fuzzer,address,undefined
                       -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
target_link_options(ion_binary_reader_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
