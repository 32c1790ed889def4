// What the S3 stand-in's in-memory store and its HTTP mode share.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "xqs3.h"

namespace s3standin {

// A connection's settings, kept in its pool block.
struct Settings {
  bool http;
  bool tls;
  int32_t port;
  char host[256];
  char keyId[256];
  char secret[256];
  char caFile[1024];
};

// Collects a listing's items in order; finish hands out the listing.
struct ListingBuilder {
  struct Entry {
    std::string key;
    int64_t size;
    bool hasDetail;
    std::string detail;
    double time;
  };
  std::vector<Entry> entries;
  int64_t dropIndex = -1;  // an item left null, for the tests
  void add(const std::string& key, int64_t size, const std::string* detail, double time);
  XQStatus finish(XQS3Listing** out);
};

extern std::atomic<int64_t> liveListings;

// The kernel option "XQS3.CAFILE", or "".
std::string caFileOption(XQHndlp h);

// The HTTP mode: path-style requests signed with the connection's keys.
// The check asks the server for its buckets: it fails on an untrusted
// certificate, an unreachable server or refused keys.
XQStatus httpCheck(const Settings& s);
XQStatus httpList(const Settings& s, const std::string& bucket, const std::string& prefix, ListingBuilder& out);
XQStatus httpIsDirectory(const Settings& s, const std::string& bucket, const std::string& path, uint8_t* isDir);
XQStatus httpRead(const Settings& s, const std::string& bucket, const std::string& key, void* dest, uint64_t start,
                  int64_t wanted, int64_t* got);
XQStatus httpDelete(const Settings& s, const std::string& bucket, const std::string& key, uint8_t* existed);
XQStatus httpDeleteDirectory(const Settings& s, const std::string& bucket, const std::string& key, bool recursive,
                             int64_t* deleted);
XQStatus httpPut(const Settings& s, const std::string& bucket, const std::string& key, const void* bytes,
                 int64_t length);

}  // namespace s3standin
