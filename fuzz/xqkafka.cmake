# JSON texts of the Kafka module: the connection text of kafkaOpen and
# resource configurations, the module's code and the shared registry built
# into the target with the stand-in kernel in process.
if(TARGET xqkafka_objects)
  xq_fuzz_target(xqkafka_config_fuzz CODE xqkafka_objects xqzivregistry LIBS xqruntime xqkernel
                 INCLUDES ${CMAKE_SOURCE_DIR}/xqziv/src DEPENDS xqejson)
endif()
