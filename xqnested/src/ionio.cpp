// Ion readers and writers. A file reader or writer keeps its stream record
// with its handle, so that closing it closes the kernel file (after the
// writer's last flush) and frees the record; a failed open does the same.
#include "ionio.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "xq/log.h"
#include "xq/status.h"

using namespace xq;
using namespace xqn;

namespace {

// Connects Ion streams to kernel files, and also opens Ion readers and writers directly on a
// caller's memory. For a file, openStream makes the record, Ion gets a handler with that record as
// its state, and the handler moves one buffer of at most 1024 bytes per call. The map g_streams,
// guarded by its mutex, leads from the handle back to the record when the handle is closed. Buffer
// handles have no entry there, so one close function serves both sorts. The Ion handle must be
// closed before its record is dropped, because a closing writer still calls its handler.
enum : int64_t { STREAM_CHUNK = 1024 };

// Ion passes this back to the handlers as handler_state. It holds a plain pointer to ext, so ext
// must outlive the stream. bufferPtr points into the record's own buffer, so a record must not be
// copied or moved once it is set up.
struct FileStreamRecord {
  NestedExt* ext;
  XQIoeFile* file;
  // Goes into a read as the room available and comes back as the bytes delivered; for a write it
  // is the number of bytes to send.
  int64_t count;
  BYTE* bufferPtr;
  BYTE buffer[STREAM_CHUNK];
};


// Built once, on first use. The openers copy it into a local, since the Ion open calls take a
// pointer to options that are not const.
const ION_WRITER_OPTIONS& writerOptions() {
  static const ION_WRITER_OPTIONS options = [] {
    ION_WRITER_OPTIONS o;
    std::memset(&o, 0, sizeof o);
    o.pretty_print = TRUE;
    return o;
  }();
  return options;
}

// The stream records of open file readers and writers, by handle.
std::mutex g_streamsMu;
// An entry exists from a successful file open until takeStream removes it at the close.
std::unordered_map<const void*, FileStreamRecord*> g_streams;

// Expects a variable named ext in the calling scope. __VA_OPT__ drops the comma when a status has
// no further arguments.
#define FAIL(status, ...) XQ_LOG_STATUS(ext->logger, XQ_LOG_ERROR, (status)__VA_OPT__(, ) __VA_ARGS__)

// Logs and returns the same status, so a caller can check and leave in one statement. ext itself
// must not be null, since its logger is read here.
XQStatus nullArgument(NestedExt* ext) {
  FAIL(NESTED_NULL_ARGUMENT);
  return NESTED_NULL_ARGUMENT;
}

// Zeroed first, so each field not named here reaches the kernel call as zero.
XQIoeParms ioeparms(NestedExt* ext) {
  XQIoeParms p;
  std::memset(&p, 0, sizeof p);
  p.jnl = ext->jnl;
  p.w3 = 20;
  return p;
}

XQIoeFileParms oparms(NestedExt* ext, int32_t mode) {
  XQIoeFileParms p;
  std::memset(&p, 0, sizeof p);
  const char32_t device[] = U"DISK    ";
  // The device name is padded with blanks to eight characters. The copy takes its size from the
  // target field, which must therefore not exceed the nine char32_t of the literal, terminator
  // included.
  std::memcpy(p.device, device, sizeof p.device);
  p.mode = mode;
  p.one = 1;
  // Same size as the record's buffer, so a full chunk fits in one transfer.
  p.bufferSize = STREAM_CHUNK;
  p.v4a = 4;
  p.v0 = 0;
  p.v4b = 4;
  p.v20a = 20;
  p.v20b = 20;
  p.v1 = 1;
  p.jnl = ext->jnl;
  return p;
}

// Refills the buffer from its start. With 300 bytes read, curr is the start of the buffer and
// limit is curr + 300. On end of file or an error limit stays null, so no stale bytes are offered.
iERR fileStreamReader(struct _ion_user_stream* stream) {
  FileStreamRecord* rec = static_cast<FileStreamRecord*>(stream->handler_state);
  NestedExt* ext = rec->ext;
  stream->curr = rec->bufferPtr;
  stream->limit = nullptr;
  rec->count = STREAM_CHUNK;
  char* at = reinterpret_cast<char*>(rec->bufferPtr);
  uint64_t word = 0;
  const XQIoeParms parms = ioeparms(ext);
  const XQStatus rc = rec->file->read(rec->file, &at, &rec->count, &word, nullptr, &parms);
  // A warning still delivers data. The count is checked before it is used, because limit would
  // otherwise point outside the buffer; a count outside 0 to 1024 ends as IERR_READ_ERROR.
  if ((rc == 0 || rc == XQIOE_WARNING) && rec->count >= 0 && rec->count <= STREAM_CHUNK) {
    stream->limit = stream->curr + rec->count;
    XQ_LOG(ext->logger, XQ_LOG_TRACE, "Bytes read (%d): %.*hs", int(rec->count), int(rec->count), at);
    return IERR_OK;
  }
  if (rc == XQIOE_EOF) {
    XQ_LOG(ext->logger, XQ_LOG_TRACE, "End of File");
    return IERR_EOF;
  }
  FAIL(rc);
  FAIL(NESTED_CALL_FAILED, "fileStreamReader", "xqioeRead", rc);
  return IERR_READ_ERROR;
}

// Writes out what Ion has put into the buffer, then offers the whole buffer again. If curr stands
// 300 bytes past the start, 300 bytes are written, curr goes back to the start and limit becomes
// start + 1024.
iERR fileStreamWriter(struct _ion_user_stream* stream) {
  FileStreamRecord* rec = static_cast<FileStreamRecord*>(stream->handler_state);
  NestedExt* ext = rec->ext;
  // A null curr means that nothing has been buffered yet and counts as 0 bytes. The count must be
  // taken before curr is reset on the next line.
  rec->count = stream->curr ? stream->curr - rec->bufferPtr : 0;
  stream->curr = rec->bufferPtr;
  stream->limit = nullptr;
  const XQIoeParms parms = ioeparms(ext);
  const XQStatus rc = rec->file->write(rec->file, reinterpret_cast<const char*>(rec->bufferPtr), rec->count,
                                       nullptr, nullptr, &parms);
  if (rc == 0 || rc == XQIOE_WARNING) {
    XQ_LOG(ext->logger, XQ_LOG_TRACE, "Bytes writen (%d): %.*hs", int(rec->count), int(rec->count),
           reinterpret_cast<const char*>(rec->bufferPtr));
    stream->limit = rec->bufferPtr + STREAM_CHUNK;
    return IERR_OK;
  }
  if (rc == XQIOE_EOF) {
    XQ_LOG(ext->logger, XQ_LOG_TRACE, "End of File");
    return IERR_EOF;
  }
  FAIL(rc);
  FAIL(NESTED_CALL_FAILED, "fileStreamWriter", "xqioeWrite", rc);
  return IERR_READ_ERROR;  // error number 49 for a failed write too
}

// Closes the file of a stream record and frees the record.
XQStatus dropStream(NestedExt* ext, FileStreamRecord* rec) {
  // Null is accepted because takeStream finds no record for a buffer reader or writer; the close
  // then adds no error.
  if (!rec) return 0;
  // The file may be null after a failed open. The status is kept while the record is freed, so a
  // failed close does not leak the record.
  const XQStatus rc = rec->file ? rec->file->close(rec->file) : 0;
  slotFn<PoolFreeFn>(ext->pool, POOL_FREE)(ext->pool, rec);
  return rc;
}

// Finds and removes the entry under one lock, so a record is handed out once. The caller then owns
// it, and the file is closed outside the lock.
FileStreamRecord* takeStream(const void* handle) {
  std::lock_guard<std::mutex> g(g_streamsMu);
  auto it = g_streams.find(handle);
  if (it == g_streams.end()) return nullptr;
  FileStreamRecord* rec = it->second;
  g_streams.erase(it);
  return rec;
}

// Opens a file stream: the record, then the kernel file. Null on failure
// (reported), with *rc set.
FileStreamRecord* openStream(NestedExt* ext, const char* op, const char* recordName, const char* path,
                             int64_t length, int32_t mode, XQStatus* rc) {
  // The zero fill leaves file null, which dropStream relies on if the open below gives no file.
  auto* rec = static_cast<FileStreamRecord*>(
      slotFn<PoolAllocFn>(ext->pool, POOL_ALLOC)(ext->pool, sizeof(FileStreamRecord), POOL_ZERO_FILL));
  if (!rec) {
    *rc = XQS_NOMEM;
    FAIL(XQS_NOMEM);
    FAIL(NESTED_ALLOC_FAILED, recordName);
    return nullptr;
  }
  rec->ext = ext;
  rec->bufferPtr = rec->buffer;
  const XQIoeFileParms parms = oparms(ext, mode);
  *rc = XQS_UNAVAILABLE;
  // *rc was set to XQS_UNAVAILABLE beforehand, which is what remains when there is no ioe or no
  // openFile to call.
  rec->file = ext->ioe && ext->ioe->openFile ? ext->ioe->openFile(ext->ioe, path, length, &parms, nullptr, nullptr, nullptr, rc,
                                                          nullptr)
                                         : nullptr;
  // Both a file and a zero status are required; a warning status fails the open too. If a file
  // came back with a bad status, dropStream closes it.
  if (!rec->file || *rc != 0) {
    // Without this a null file with status 0 would look like success to the caller.
    if (*rc == 0) *rc = XQS_UNAVAILABLE;
    FAIL(NESTED_CALL_FAILED, op, "xqioeOpen", *rc);
    dropStream(ext, rec);
    return nullptr;
  }
  return rec;
}

// Called only after Ion has opened the handle, since the handle is the key.
void keepStream(const void* handle, FileStreamRecord* rec) {
  std::lock_guard<std::mutex> g(g_streamsMu);
  g_streams[handle] = rec;
}

// A failed Ion call: its status logged, and again with the operation's name.
XQStatus ionFailed(NestedExt* ext, const char* op, const char* call, iERR err) {
  const XQStatus rc = ionStatus(err);
  FAIL(rc);
  FAIL(NESTED_CALL_FAILED, op, call, rc);
  return rc;
}

}  // namespace

// A length of 0 is accepted here, while the file openers refuse an empty path. *out is cleared
// before the checks, so a failed call leaves null in it whenever out is given.
XQStatus openBufferReader(NestedExt* ext, BYTE* buffer, int32_t length, hREADER* out) {
  XQ_LOG(ext->logger, XQ_LOG_TRACE, ">> openBufferReader(0x%p, %d, 0x%p)", buffer, length, out);
  if (out) *out = nullptr;
  if (!buffer || !out || length < 0) return nullArgument(ext);
  ION_READER_OPTIONS options;
  std::memset(&options, 0, sizeof options);
  hREADER reader = nullptr;
  XQStatus rc = 0;
  if (const iERR err = ion_reader_open_buffer(&reader, buffer, length, &options))
    rc = ionFailed(ext, "openBufferReader", "ion_reader_open_buffer", err);
  else
    *out = reader;
  XQ_LOG(ext->logger, XQ_LOG_TRACE, "<< 0x%x=openBufferReader(reader=0x%p)", rc, *out);
  return rc;
}

XQStatus openBufferWriter(NestedExt* ext, BYTE* buffer, int32_t length, hWRITER* out) {
  XQ_LOG(ext->logger, XQ_LOG_TRACE, ">> openBufferWriter(0x%p, %d, 0x%p)", buffer, length, out);
  if (out) *out = nullptr;
  if (!buffer || !out || length < 0) return nullArgument(ext);
  ION_WRITER_OPTIONS options = writerOptions();
  hWRITER writer = nullptr;
  XQStatus rc = 0;
  if (const iERR err = ion_writer_open_buffer(&writer, buffer, length, &options))
    rc = ionFailed(ext, "openBufferWriter", "ion_writer_open_buffer", err);
  else
    *out = writer;
  XQ_LOG(ext->logger, XQ_LOG_TRACE, "<< 0x%x=openBufferWriter(writer=0x%p)", rc, *out);
  return rc;
}

// Ion gets the record as handler state, and the record is entered in the map only once the reader
// exists. If Ion refuses, the record is dropped here, as no handle exists through which
// closeReader could find it.
XQStatus openFileReader(NestedExt* ext, const char* path, int64_t length, hREADER* out) {
  XQ_LOG(ext->logger, XQ_LOG_TRACE, ">> openFileReader(%.*hs, %lld, 0x%p)", path ? int(length) : 0, path ? path : "",
         static_cast<long long>(length), out);
  if (out) *out = nullptr;
  if (!path || !out || length <= 0) return nullArgument(ext);
  XQStatus rc = 0;
  FileStreamRecord* rec = openStream(ext, "openFileReader", "File stream reader buffer", path, length, XQIOE_READ, &rc);
  if (rec) {
    ION_READER_OPTIONS options;
    std::memset(&options, 0, sizeof options);
    hREADER reader = nullptr;
    if (const iERR err = ion_reader_open_stream(&reader, rec, fileStreamReader, &options)) {
      rc = ionFailed(ext, "openFileReader", "ion_reader_open_stream", err);
      dropStream(ext, rec);
    } else {
      keepStream(reader, rec);
      *out = reader;
    }
  }
  XQ_LOG(ext->logger, XQ_LOG_TRACE, "<< 0x%x=openFileReader(reader=0x%p)", rc, *out);
  return rc;
}

XQStatus openFileWriter(NestedExt* ext, const char* path, int64_t length, hWRITER* out) {
  XQ_LOG(ext->logger, XQ_LOG_TRACE, ">> openFileWriter(%.*hs, %lld, 0x%p)", path ? int(length) : 0, path ? path : "",
         static_cast<long long>(length), out);
  if (out) *out = nullptr;
  if (!path || !out || length <= 0) return nullArgument(ext);
  XQStatus rc = 0;
  FileStreamRecord* rec = openStream(ext, "openFileWriter", "File stream writer buffer", path, length, XQIOE_WRITE, &rc);
  if (rec) {
    ION_WRITER_OPTIONS options = writerOptions();
    hWRITER writer = nullptr;
    // The handler comes before its state in this call; ion_reader_open_stream takes them the other
    // way round.
    if (const iERR err = ion_writer_open_stream(&writer, fileStreamWriter, rec, &options)) {
      rc = ionFailed(ext, "openFileWriter", "ion_writer_open_stream", err);
      dropStream(ext, rec);
    } else {
      keepStream(writer, rec);
      *out = writer;
    }
  }
  XQ_LOG(ext->logger, XQ_LOG_TRACE, "<< 0x%x=openFileWriter(writer=0x%p)", rc, *out);
  return rc;
}

// The record is dropped even when Ion reports an error, so the file does not stay open. The first
// failure is returned: an Ion error hides a later one from closing the file.
XQStatus closeReader(NestedExt* ext, hREADER reader) {
  XQ_LOG(ext->logger, XQ_LOG_TRACE, ">> closeReader(0x%p)", reader);
  if (!reader) return nullArgument(ext);
  XQStatus rc = 0;
  if (const iERR err = ion_reader_close(reader)) rc = ionFailed(ext, "closeReader", "ion_reader_close", err);
  const XQStatus rc2 = dropStream(ext, takeStream(reader));
  if (rc == 0) rc = rc2;
  XQ_LOG(ext->logger, XQ_LOG_TRACE, "<< 0x%x=closeReader()", rc);
  return rc;
}

XQStatus closeWriter(NestedExt* ext, hWRITER writer) {
  XQ_LOG(ext->logger, XQ_LOG_TRACE, ">> closeWriter(0x%p)", writer);
  if (!writer) return nullArgument(ext);
  XQStatus rc = 0;
  // The close flushes what remains through the stream handler; the file is
  // closed after it.
  if (const iERR err = ion_writer_close(writer)) rc = ionFailed(ext, "closeWriter", "ion_writer_close", err);
  // Must follow ion_writer_close: the last flush runs fileStreamWriter, which still needs the
  // record, its buffer and the open file.
  const XQStatus rc2 = dropStream(ext, takeStream(writer));
  if (rc == 0) rc = rc2;
  XQ_LOG(ext->logger, XQ_LOG_TRACE, "<< 0x%x=closeWriter()", rc);
  return rc;
}
