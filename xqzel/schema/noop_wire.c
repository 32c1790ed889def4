/* The client module carries the ZEL schema's descriptors and exports the
 * generated API, but the server-client extension does the encoding and
 * decoding: in this module the wire functions do nothing. These stand in for
 * the protobuf-c runtime so the module does not link it; they stay hidden, so
 * code that links the real runtime never binds to them. */
#include <protobuf-c/protobuf-c.h>

#define XQ_HIDDEN __attribute__((visibility("hidden")))

XQ_HIDDEN size_t protobuf_c_message_get_packed_size(const ProtobufCMessage *message) { return 0; }

XQ_HIDDEN size_t protobuf_c_message_pack(const ProtobufCMessage *message, uint8_t *out) { return 0; }

XQ_HIDDEN size_t protobuf_c_message_pack_to_buffer(const ProtobufCMessage *message, ProtobufCBuffer *buffer) {
  return 0;
}

XQ_HIDDEN ProtobufCMessage *protobuf_c_message_unpack(const ProtobufCMessageDescriptor *descriptor,
                                                     ProtobufCAllocator *allocator, size_t len,
                                                     const uint8_t *data) {
  return NULL;
}

XQ_HIDDEN void protobuf_c_message_free_unpacked(ProtobufCMessage *message, ProtobufCAllocator *allocator) {}
