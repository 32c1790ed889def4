// The role states of a socket appender: what a consumer and a producer keep
// in the appender's private part. The private part is sized for the larger.
#pragma once

#include <cstdint>

#include "xq/kernel.h"
#include "xq4asock_io.h"

struct ConnectedProducer;

struct SockConsumerState {
  XQTrack* modifiedLoggers;  // "SocketAppender modified logger tracker"
  void* select;              // "SocketAppender select"
  int32_t listenCount;
  int32_t pad0;
  void** listenSockets;
  XQEvent* startEvent;       // "SocketAppender listen thread start event"
  XQEvent* exitEvent;        // "SocketAppender listen thread exit event"
  XQThread* listenThread;    // "SocketAppender listen thread"
  XQLock* stringsLock;       // "Requested encoded strings lock"
  void* encodedStrings;
  XQPool* producerPool;      // "SocketAppender connected producer pool"
  XQTrack* producers;        // "SocketAppender producer track"
  uint8_t appendWarned;
  uint8_t pad1[3];
  int32_t awaitingKeyCount;  // accepted connections waiting for their key
  ConnectedProducer* awaitingKeyHead;  // the oldest of them (listen thread only)
  ConnectedProducer* awaitingKeyTail;
};
static_assert(sizeof(SockConsumerState) == 112);

struct SockProducerState {
  XQLock* lock;  // "SocketAppender lock"
  void* socket;
  uint8_t active;
  uint8_t continueTls;
  uint8_t pad0[6];
  int64_t generationSeen;
  void* pendingConstants;
  int32_t dropped;
  int32_t toSend;
  int32_t sent;
  int32_t pad1;
  SocketAppenderMsgBuffer sendBuffer;
  SocketAppenderMsgHeader lastHeader;
  SocketAppenderMsgBuffer readBuffer;
};
static_assert(sizeof(SockProducerState) == 128);
