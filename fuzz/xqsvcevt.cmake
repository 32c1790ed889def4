# The service-event module's code built into each target with the stand-in
# kernel and extensions:
# - xqsvcevt_event_fuzz: message bodies through the listener's conversion and
#   its shutdown test;
# - xqsvcevt_rabbit_fuzz: RabbitMQ deliveries (bodies and content types)
#   through the provider's conversion;
# - xqsvcevt_consul_fuzz: Consul answers served by the stand-in Consul through
#   the HTTP connection extension, as catalog entry and key-value value.
if(TARGET xqsvcevt_objects AND TARGET xq_consul_standin)
  foreach(target xqsvcevt_event_fuzz xqsvcevt_rabbit_fuzz xqsvcevt_consul_fuzz)
    xq_fuzz_target(${target} CODE xqsvcevt_objects LIBS xqruntime xqkernel xq_consul_standin
                   INCLUDES ${CMAKE_SOURCE_DIR}/xqsvcevt/src
                   DEPENDS xqebrel xqstring xqdictionary xqinstjson xqjwt xqequ htclient)
  endforeach()
endif()
