# Message bodies through the service-event listener's conversion and its
# shutdown test, the module's code built into the target with the stand-in
# kernel and extensions, under AddressSanitizer and UndefinedBehaviorSanitizer.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND TARGET xqsvcevt)
  xq_program_verdex(xqsvcevt_event_fuzz xqsvcevt_event_fuzz_verdex)
  set(SVCEVT_SRC ${CMAKE_SOURCE_DIR}/xqsvcevt/src)
  add_executable(xqsvcevt_event_fuzz ${CMAKE_CURRENT_LIST_DIR}/xqsvcevt_event_fuzz.cpp
                 ${SVCEVT_SRC}/xqsvcevent.cpp ${SVCEVT_SRC}/threadprops.cpp ${SVCEVT_SRC}/envelope.cpp
                 ${SVCEVT_SRC}/xqsvcevtenc.cpp ${SVCEVT_SRC}/connection.cpp ${SVCEVT_SRC}/listener.cpp
                 ${SVCEVT_SRC}/sender.cpp ${SVCEVT_SRC}/xqsvcevtbrel.cpp ${xqsvcevt_event_fuzz_verdex})
  target_include_directories(xqsvcevt_event_fuzz PRIVATE ${SVCEVT_SRC})
  target_compile_options(xqsvcevt_event_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined)
  target_link_options(xqsvcevt_event_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(xqsvcevt_event_fuzz PRIVATE xqruntime xqkernel xq_platform_headers)
  add_dependencies(xqsvcevt_event_fuzz xqebrel xqstring xqdictionary xqinstjson xqjwt xqequ)
endif()
