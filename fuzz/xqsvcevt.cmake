# The service-event module's code built into each target with the stand-in
# kernel and extensions, under AddressSanitizer and UndefinedBehaviorSanitizer:
# - xqsvcevt_event_fuzz: message bodies through the listener's conversion and
#   its shutdown test;
# - xqsvcevt_rabbit_fuzz: RabbitMQ deliveries (bodies and content types)
#   through the provider's conversion;
# - xqsvcevt_consul_fuzz: Consul answers served by the stand-in Consul through
#   the HTTP connection extension, as catalog entry and key-value value.
# Inputs up to 1 MiB, so that bodies nested past the object conversion's
# depth limit and long bodies are reached:
#   build/fuzz/xqsvcevt_event_fuzz -max_len=1048576 -max_total_time=60
#   build/fuzz/xqsvcevt_rabbit_fuzz -max_len=1048576 -max_total_time=60
#   build/fuzz/xqsvcevt_consul_fuzz -max_len=1048576 -max_total_time=60
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND TARGET xqsvcevt AND TARGET xq_consul_standin)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SVCEVT_FUZZ_RABBITMQ REQUIRED IMPORTED_TARGET librabbitmq)
  find_package(OpenSSL REQUIRED)
  set(SVCEVT_SRC ${CMAKE_SOURCE_DIR}/xqsvcevt/src)
  set(SVCEVT_ALL_SRC ${SVCEVT_SRC}/xqsvcevent.cpp ${SVCEVT_SRC}/threadprops.cpp ${SVCEVT_SRC}/envelope.cpp
      ${SVCEVT_SRC}/xqsvcevtenc.cpp ${SVCEVT_SRC}/connection.cpp ${SVCEVT_SRC}/listener.cpp
      ${SVCEVT_SRC}/sender.cpp ${SVCEVT_SRC}/xqsvcevtbrel.cpp ${SVCEVT_SRC}/xqsvcevtconsul.cpp
      ${SVCEVT_SRC}/xqsvcevtprov.cpp)
  foreach(target xqsvcevt_event_fuzz xqsvcevt_rabbit_fuzz xqsvcevt_consul_fuzz)
    xq_program_verdex(${target} ${target}_verdex)
    add_executable(${target} ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp ${SVCEVT_ALL_SRC} ${${target}_verdex})
    target_include_directories(${target} PRIVATE ${SVCEVT_SRC})
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer
                           -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${target} PRIVATE xqruntime xqkernel xq_platform_headers PkgConfig::SVCEVT_FUZZ_RABBITMQ
                          OpenSSL::SSL)
    add_dependencies(${target} xqebrel xqstring xqdictionary xqinstjson xqjwt xqequ htclient)
  endforeach()
  target_link_libraries(xqsvcevt_consul_fuzz PRIVATE xq_consul_standin)
endif()
