/*
 * The names of the client library's API (and of its TLS part and cluster
 * client) that the substitute does not offer.  Each is poisoned: a caller
 * that uses one fails to compile, instead of falling back on an implicit
 * declaration (in C) and binding, at link or load time, to a function of
 * another client library in the process, which knows nothing of our
 * contexts.
 */
#ifndef XQRC_NOT_OFFERED_H
#define XQRC_NOT_OFFERED_H

/* Connections */
#pragma GCC poison redisConnect redisConnectWithOptions redisConnectNonBlock redisConnectBindNonBlock
#pragma GCC poison redisConnectBindNonBlockWithReuse redisConnectUnix redisConnectUnixWithTimeout
#pragma GCC poison redisConnectUnixNonBlock redisConnectFd redisReconnect redisFreeKeepFd
#pragma GCC poison redisEnableKeepAlive redisEnableKeepAliveWithInterval redisSetTcpUserTimeout
#pragma GCC poison redisOptions redisContextFuncs redisFD redisConnectionType

/* Commands and replies */
#pragma GCC poison redisCommandArgv redisvCommand redisvAppendCommand redisAppendFormattedCommand
#pragma GCC poison redisBufferRead redisBufferWrite redisGetReplyFromReader
#pragma GCC poison redisFormatCommand redisvFormatCommand redisFormatCommandArgv redisFormatSdsCommandArgv
#pragma GCC poison redisFreeCommand redisFreeSdsCommand

/* The reader */
#pragma GCC poison redisReader redisReadTask redisReplyObjectFunctions redisReaderCreate
#pragma GCC poison redisReaderCreateWithFunctions redisReaderFree redisReaderFeed redisReaderGetReply

/* Sockets */
#pragma GCC poison redisNetClose redisNetRead redisNetWrite redisCheckSocketError redisContextSetTimeout
#pragma GCC poison redisContextConnectTcp redisContextConnectBindTcp redisContextConnectUnix
#pragma GCC poison redisKeepAlive redisCheckConnectDone redisSetTcpNoDelay redisContextSetTcpUserTimeout
#pragma GCC poison redisContextUpdateConnectTimeout redisContextUpdateCommandTimeout

/* Allocators */
#pragma GCC poison hiredisAllocFns hiredisSetAllocators hiredisResetAllocators
#pragma GCC poison hi_malloc hi_calloc hi_realloc hi_strdup hi_free

/* The asynchronous API */
#pragma GCC poison redisAsyncContext redisCallbackFn redisCallback redisCallbackList redisAsyncPushFn
#pragma GCC poison redisConnectCallback redisConnectCallbackNC redisDisconnectCallback
#pragma GCC poison redisAsyncConnect redisAsyncConnectWithOptions redisAsyncConnectBind
#pragma GCC poison redisAsyncConnectBindWithReuse redisAsyncConnectUnix redisAsyncSetConnectCallback
#pragma GCC poison redisAsyncSetConnectCallbackNC redisAsyncSetDisconnectCallback redisAsyncSetPushCallback
#pragma GCC poison redisAsyncSetTimeout redisAsyncDisconnect redisAsyncFree redisAsyncHandleRead
#pragma GCC poison redisAsyncHandleWrite redisAsyncHandleTimeout redisAsyncRead redisAsyncWrite
#pragma GCC poison redisvAsyncCommand redisAsyncCommand redisAsyncCommandArgv redisAsyncFormattedCommand

/* TLS */
#pragma GCC poison redisCreateSSLContext redisInitiateSSL

/* The cluster client */
#pragma GCC poison redisClusterConnect redisClusterConnectWithTimeout redisClusterConnectNonBlock
#pragma GCC poison redisClusterSetOptionAddNode redisClusterSetOptionMaxRetry redisClusterSetOptionParseSlaves
#pragma GCC poison redisClusterSetOptionConnectBlock redisClusterSetOptionConnectNonBlock
#pragma GCC poison redisClusterCommandArgv redisClusterCommandToNode redisClusterAppendCommandToNode
#pragma GCC poison redisClusterFormattedCommand redisClusterAppendFormattedCommand redisClustervCommand
#pragma GCC poison redisClusterReset redisClusterGetNodeByKey redisClusterAsyncContext
#pragma GCC poison redisClusterAsyncContextInit redisClusterAsyncConnect2 redisClusterAsyncCommand
#pragma GCC poison redisClusterAsyncFree redisClusterAsyncDisconnect

#endif
