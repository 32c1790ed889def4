# JSON texts of the Kafka module: the connection text of kafkaOpen and
# resource configurations, the module's code and the shared registry built
# into the target with the stand-in kernel in process, under
# AddressSanitizer and UndefinedBehaviorSanitizer. Inputs up to 1 MiB, so
# that deeply nested and long texts are reached:
#   build/fuzz/xqkafka_config_fuzz -max_len=1048576 -max_total_time=60
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND TARGET xqkafka)
  set(kafka_src ${CMAKE_SOURCE_DIR}/xqziv/src)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(FUZZ_RDKAFKA REQUIRED IMPORTED_TARGET rdkafka)
  xq_program_verdex(xqkafka_config_fuzz xqkafka_config_fuzz_verdex)
  add_executable(xqkafka_config_fuzz ${CMAKE_CURRENT_LIST_DIR}/xqkafka_config_fuzz.cpp
                 ${kafka_src}/xqkafka.cpp ${kafka_src}/kafkaconn.cpp ${kafka_src}/kafkamsg.cpp
                 ${kafka_src}/kafkameta.cpp ${kafka_src}/kafkatopic.cpp ${kafka_src}/kafkaupdate.cpp
                 ${kafka_src}/kafkarsrc.cpp ${kafka_src}/rsrcregistry.cpp ${kafka_src}/zivregistry.cpp
                 ${xqkafka_config_fuzz_verdex})
  target_include_directories(xqkafka_config_fuzz PRIVATE ${kafka_src})
  target_compile_options(xqkafka_config_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined)
  target_link_options(xqkafka_config_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(xqkafka_config_fuzz PRIVATE xqruntime xqkernel xq_platform_headers PkgConfig::FUZZ_RDKAFKA)
  add_dependencies(xqkafka_config_fuzz xqejson)
endif()
