# The engine call's command builder of the SingleStore layer, on arbitrary
# key values. Run with -max_len=1048576.
xq_fuzz_target(zovjzs2_command_fuzz
  SOURCES ${CMAKE_SOURCE_DIR}/engine/s2/src/s2_command.cpp
  INCLUDES ${CMAKE_SOURCE_DIR}/engine/s2/include)
