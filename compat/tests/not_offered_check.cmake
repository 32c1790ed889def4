# A caller of <xq/redis_client.h> that uses a name of the client library's API
# which the substitute does not offer must fail to build, in C (where an
# implicit declaration would otherwise bind to whatever library the process
# has) and in C++; the names it offers must build.
#
# cmake -DC_COMPILER=... -DCXX_COMPILER=... -DINCLUDE_DIR=... -DWORK_DIR=... -P not_offered_check.cmake

# Statements (without their semicolon) that use a name the substitute does not
# offer, one a line.
set(not_offered
  "void *r = redisCommandArgv(c, 1, argv, 0)"
  "redisContext *d = redisConnect(\"127.0.0.1\", 6379)"
  "redisContext *d = redisConnectUnix(\"/tmp/redis.sock\")"
  "int rc = redisReconnect(c)"
  "int rc = redisBufferWrite(c, 0)"
  "int rc = redisBufferRead(c)"
  "int rc = redisEnableKeepAlive(c)"
  "int n = redisFormatCommand(0, \"PING\")"
  "void *r = redisReaderCreate()"
  "redisReader *reader = 0"
  "redisOptions options = {0}"
  "redisAsyncContext *ac = redisAsyncConnect(\"127.0.0.1\", 6379)"
  "int rc = redisInitiateSSL(c, 0, 0, 0)"
  "redisClusterContext *cc = redisClusterConnect(\"127.0.0.1:7000\", 0)"
)
# The same caller with names the substitute offers.
set(offered
  "freeReplyObject(redisCommand(c, \"PING\"))"
  "int rc = redisAppendCommandArgv(c, 1, argv, 0) + redisGetReply(c, 0)"
  "redisPushFn *old = redisSetPushCallback(c, 0)"
  "redisClusterFree(redisClusterContextInit())"
)

function(try_build language statement out_ok out_log)
  if(language STREQUAL "C")
    set(source "${WORK_DIR}/caller.c")
    set(compiler "${C_COMPILER}")
    set(standard -std=c11)
  else()
    set(source "${WORK_DIR}/caller.cpp")
    set(compiler "${CXX_COMPILER}")
    set(standard -std=c++17)
  endif()
  file(WRITE "${source}" "#include <xq/redis_client.h>\n"
       "void caller(redisContext *c) {\n  const char *argv[] = {\"PING\"};\n  ${statement};\n}\n")
  execute_process(COMMAND "${compiler}" ${standard} -fsyntax-only -I "${INCLUDE_DIR}" "${source}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc EQUAL 0)
    set(${out_ok} TRUE PARENT_SCOPE)
  else()
    set(${out_ok} FALSE PARENT_SCOPE)
  endif()
  set(${out_log} "${out}" PARENT_SCOPE)
endfunction()

file(MAKE_DIRECTORY "${WORK_DIR}")
set(failures "")
foreach(language C CXX)
  foreach(statement IN LISTS not_offered)
    try_build(${language} "${statement}" ok log)
    if(ok)
      string(APPEND failures "${language} built a caller that uses a name not offered: ${statement}\n")
    elseif(NOT log MATCHES "poison")
      string(APPEND failures "${language} refused \"${statement}\" for another reason:\n${log}\n")
    endif()
  endforeach()
  foreach(statement IN LISTS offered)
    try_build(${language} "${statement}" ok log)
    if(NOT ok)
      string(APPEND failures "${language} refused an offered name: ${statement}\n${log}\n")
    endif()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
