xq_add_test(runtime_handshake_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/handshake_test.cpp LABEL runtime LIBS dl)
xq_add_test(runtime_stubs_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/stubs_test.cpp LABEL runtime)
xq_add_test(runtime_logging_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/logging_test.cpp LABEL runtime
            THREADS LoggingTest.ThresholdsMayChangeWhileLinesAreTested)
xq_add_test(runtime_sigpipe_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sigpipe_test.cpp LABEL runtime)
