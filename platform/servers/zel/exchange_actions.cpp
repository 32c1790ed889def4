// The upload and delayed actions of the stand-in ZEL server.
//
// "xqzeltab.upload" answers with a first response (log "upload started"),
// then sends data requests (type 2, tag 4), each carrying the int32
// parameter "status", until the client answers with no value. Its int64
// parameters steer the exchange:
//   refuse         the first response is an error (severity 2) and ends it
//   blankRequests  data requests without parameters sent before the first
//   stopAt         the n-th data request carries "status" 1; no answer is awaited
//   hangupAt       the connection closes before the n-th data request
//   hangupNote     1: a response (log "closing") goes out before that close
//   progressAfter  after the n-th answer, a response (log "progress")
//   intermediate   responses without disposition (log "intermediate i")
//                  before the final one
//   severity       the final response's severity; its formatted status is
//                  the text "status", or "statusLength" bytes of digits
//   code           the final response's status code
// The final response carries the log "upload done" (or the text
// "doneMessage") and the results "bytes"
// (the byte count), "digest" (64-bit FNV-1a of the bytes, hexadecimal),
// "sizes" (the size of each answer's "datablob", "-" for an answer without
// a value, comma-separated) and "readStatus" (the last status block the
// client sent that was not 0).
//
// "delay" sends "count" responses (default 1), each after "ms"
// milliseconds and holding the result "n" (0, 1, ...); the last carries the
// disposition.
#include "exchange_actions.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

#include "wire.h"

namespace zelexchange {

namespace {

using zelwire::Envelope;
using zelwire::IoResult;
using zelwire::Link;

constexpr int kAnswerWaitMs = 10000;
constexpr int64_t kMaxRequests = 1 << 20;

const Zel__Value* param(const Zel__Request* req, const char* key) {
  for (size_t i = 0; i < req->n_parameters; ++i)
    if (req->parameters[i]->key && std::strcmp(req->parameters[i]->key, key) == 0) return req->parameters[i];
  return nullptr;
}
int64_t intParam(const Zel__Request* req, const char* key, int64_t fallback = 0) {
  const Zel__Value* v = param(req, key);
  return v && v->has_int64_value ? v->int64_value : fallback;
}

// A response with an optional log line (level info) and disposition.
struct Reply {
  Zel__Response r = ZEL__RESPONSE__INIT;
  Zel__Disposition disp = ZEL__DISPOSITION__INIT;
  Zel__LogMessage log = ZEL__LOG_MESSAGE__INIT;
  Zel__LogMessage* logs[1] = {&log};
  std::string logText, statusText;

  void line(std::string text) {
    logText = std::move(text);
    log.has_level = 1, log.level = ZEL__LOG_LEVEL__LOG_INFO, log.text = logText.data();
    r.n_log_messages = 1, r.log_messages = logs;
  }
  void dispose(int64_t severity, std::string status) {
    statusText = std::move(status);
    disp.has_severity = disp.has_reason = 1;
    disp.severity = Zel__Disposition__Severity(severity);
    disp.reason = severity == ZEL__DISPOSITION__SEVERITY__ERROR ? ZEL__DISPOSITION__REASON__IO
                                                                : ZEL__DISPOSITION__REASON__OK;
    disp.formatted_status = statusText.empty() ? nullptr : statusText.data();
    r.disposition = &disp;
  }
  bool send(Link& link) {
    std::string out(zel__response__get_packed_size(&r), '\0');
    zel__response__pack(&r, reinterpret_cast<uint8_t*>(out.data()));
    return link.send(3, 2, 0, out.data(), out.size()) == IoResult::ok;
  }
};

// A data request; with the "status" parameter unless blank.
bool sendDataRequest(Link& link, bool blank, int32_t status) {
  Zel__Request ask = ZEL__REQUEST__INIT;
  ask.action_name = const_cast<char*>("xqzeltab.upload.data");
  Zel__Value v = ZEL__VALUE__INIT;
  Zel__Value* params[] = {&v};
  if (!blank) {
    v.key = const_cast<char*>("status");
    v.has_type = v.has_int64_value = 1, v.type = ZEL__VALUE__TYPE__INT32, v.int64_value = status;
    ask.n_parameters = 1, ask.parameters = params;
  }
  std::string out(zel__request__get_packed_size(&ask), '\0');
  zel__request__pack(&ask, reinterpret_cast<uint8_t*>(out.data()));
  return link.send(2, 4, 0, out.data(), out.size()) == IoResult::ok;
}

struct Received {
  uint64_t digest = 0xcbf29ce484222325ull;
  int64_t bytes = 0;
  int64_t readStatus = 0;
  std::string sizes;

  // Takes one answer in; true when it ends the data (no value).
  bool take(const Zel__Response* m) {
    if (!sizes.empty()) sizes += ',';
    if (m->disposition && m->disposition->has_status_code && m->disposition->status_code != 0)
      readStatus = uint32_t(m->disposition->status_code);
    const Zel__Value* blob = nullptr;
    for (size_t i = 0; i < m->n_results; ++i)
      if (m->results[i]->key && std::strcmp(m->results[i]->key, "datablob") == 0) blob = m->results[i];
    if (m->n_results == 0) {
      sizes += '-';
      return true;
    }
    if (!blob) {
      sizes += '?';
      return false;
    }
    sizes += std::to_string(blob->blob_value.len);
    for (size_t i = 0; i < blob->blob_value.len; ++i) digest = (digest ^ blob->blob_value.data[i]) * 0x100000001b3ull;
    bytes += int64_t(blob->blob_value.len);
    return false;
  }
};

bool upload(const Zel__Request* req, Link& link) {
  {
    Reply first;
    first.line("upload started");
    if (intParam(req, "refuse")) {
      first.dispose(ZEL__DISPOSITION__SEVERITY__ERROR, "upload refused");
      return first.send(link);
    }
    if (!first.send(link)) return false;
  }
  for (int64_t i = 0; i < intParam(req, "blankRequests"); ++i)
    if (!sendDataRequest(link, true, 0)) return false;

  const int64_t stopAt = intParam(req, "stopAt"), hangupAt = intParam(req, "hangupAt");
  const int64_t progressAfter = intParam(req, "progressAfter");
  Received got;
  for (int64_t n = 1; n <= kMaxRequests; ++n) {
    if (n == hangupAt) {
      if (intParam(req, "hangupNote")) {
        Reply note;
        note.line("closing");
        note.send(link);
      }
      return false;
    }
    if (!sendDataRequest(link, false, n == stopAt ? 1 : 0)) return false;
    if (n == stopAt) break;
    Envelope e;
    std::string payload;
    if (link.receive(&e, &payload, kAnswerWaitMs) != IoResult::ok || e.type != 3 || e.tag != 4) return false;
    Zel__Response* m = zel__response__unpack(nullptr, payload.size(), (const uint8_t*)payload.data());
    if (!m) return false;
    const bool end = got.take(m);
    zel__response__free_unpacked(m, nullptr);
    if (end) break;
    if (n == progressAfter) {
      Reply progress;
      progress.line("progress");
      if (!progress.send(link)) return false;
    }
  }

  for (int64_t i = 1; i <= intParam(req, "intermediate"); ++i) {
    Reply mid;
    mid.line("intermediate " + std::to_string(i));
    if (!mid.send(link)) return false;
  }
  Reply last;
  const Zel__Value* done = param(req, "doneMessage");
  last.line(done && done->string_value ? done->string_value : "upload done");
  std::string status;
  if (const Zel__Value* s = param(req, "status"); s && s->string_value) status = s->string_value;
  for (int64_t i = 0; i < intParam(req, "statusLength"); ++i) status += char('0' + i % 10);
  last.dispose(intParam(req, "severity"), status);
  last.disp.has_status_code = 1, last.disp.status_code = int32_t(intParam(req, "code"));
  char digest[17];
  std::snprintf(digest, sizeof digest, "%016llx", (unsigned long long)got.digest);
  zelwire::ValueBuilder vb;
  vb.integer("bytes", got.bytes);
  vb.text("digest", digest);
  vb.text("sizes", got.sizes.c_str());
  vb.integer("readStatus", got.readStatus);
  last.r.n_results = vb.count(), last.r.results = vb.items();
  return last.send(link);
}

bool delay(const Zel__Request* req, Link& link) {
  const int64_t count = intParam(req, "count", 1), ms = intParam(req, "ms");
  for (int64_t i = 0; i < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    Reply r;
    zelwire::ValueBuilder vb;
    vb.integer("n", i);
    r.r.n_results = vb.count(), r.r.results = vb.items();
    if (i + 1 == count) r.dispose(ZEL__DISPOSITION__SEVERITY__NORMAL, "");
    if (!r.send(link)) return false;
  }
  return true;
}

}  // namespace

bool run(const std::string& name, const Zel__Request* req, Link& link, bool* keepOpen) {
  if (name == "xqzeltab.upload")
    *keepOpen = upload(req, link);
  else if (name == "delay")
    *keepOpen = delay(req, link);
  else
    return false;
  return true;
}

}  // namespace zelexchange
