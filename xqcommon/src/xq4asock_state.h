// The role states of a socket appender: what a consumer and a producer keep
// in the appender's private part. The private part is sized for the larger.
#pragma once

#include <cstdint>

#include "xq/kernel.h"

// A frame buffer of the framed I/O: data, maximum, capacity, read offset and
// fill length.
struct SockStateBuffer {
  uint8_t* data;
  int32_t maximum;
  int32_t capacity;
  int32_t readOffset;
  int32_t fill;
};
static_assert(sizeof(SockStateBuffer) == 24);

// A frame header: magic, message id, body length.
struct SockStateHeader {
  uint16_t magic;
  uint16_t id;
  uint32_t length;
};
static_assert(sizeof(SockStateHeader) == 8);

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
  uint8_t pad1[7];
};
static_assert(sizeof(SockConsumerState) == 96);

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
  SockStateBuffer sendBuffer;
  SockStateHeader lastHeader;
  SockStateBuffer readBuffer;
};
static_assert(sizeof(SockProducerState) == 112);
