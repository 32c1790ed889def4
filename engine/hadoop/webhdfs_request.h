// One request to the WebHDFS service object: its request record and text,
// its begin with the call context's authorization header, and its end. The
// service object is shared by every call context and keeps one header, so a
// request holds the module's lock from its begin to its end: one context's
// credentials never go with another context's request.
#pragma once

#include <mutex>

#include "hdjzcli_extension.h"
#include "xqwebhdfs.h"

class WebHdfsRequest {
 public:
  // The record and the request text (the URL followed by the path) from the
  // context's pool, and the begin. A text that cannot be had begins nothing.
  WebHdfsRequest(HdjzcliExtension* ext, HdjzcliCallContext* ctx, const char* path);
  // Ends the request if end() was not called.
  ~WebHdfsRequest();
  WebHdfsRequest(const WebHdfsRequest&) = delete;
  WebHdfsRequest& operator=(const WebHdfsRequest&) = delete;

  // The begin's status: 0 lets the request go ahead.
  XQStatus begun() const { return begin_; }
  // Ends the request, once, and frees the text: the end's status.
  XQStatus end();

  XQWebHdfsService* service() const { return svc_; }
  const XQWebHdfsRequestParms* parms() const { return &parms_; }
  const char* path() const { return path_; }
  int64_t pathLength() const { return pathLength_; }
  XQJnl* journal() const { return ext_->journal; }

  // The status query: the handle's status block, handed to use, or null
  // with *opened telling whether a handle came back.
  template <class Use>
  void status(bool* opened, Use use) {
    uint32_t out = 0;
    XQWebHdfsHandle* h = svc_->open(svc_, path_, pathLength_, &out, &parms_, ext_->journal);
    *opened = h != nullptr;
    if (!h) return;
    if (XQWebHdfsStatusBlock* block = h->status(h, XQWEBHDFS_STATUS_SELECTOR, 0, 0)) {
      use(*block);
      h->releaseStatus(h, 0, block);
    }
    h->close(h);
  }

 private:
  HdjzcliExtension* ext_;
  HdjzcliCallContext* ctx_;
  XQWebHdfsService* svc_;
  const char* path_;
  int64_t pathLength_;
  XQWebHdfsRequestParms parms_{};
  char* text_ = nullptr;
  std::unique_lock<std::mutex> lock_;
  XQStatus begin_ = 0;
  bool ended_ = false;
};
