// The Azure stand-in's in-memory file system: files with their texts,
// listing pages (from the files or scripted), reads, removal and writers.
// The callers hold the stand-in's lock.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "xqazure.h"

namespace storage {

struct File {
  std::string data;
  bool hasPermissions = false;
  std::string permissions;
  std::string lastModified;
};
using Files = std::map<std::string, File>;

// An entry's texts, owned.
struct EntryTexts {
  std::string owner, group, etag, permissions, contentLength, lastModified, name;
  bool hasPermissions = false, hasOwner = false, hasGroup = false, hasEtag = false, hasLength = false,
       hasModified = false, hasName = false;
  bool isDirectory = false;
};

struct ScriptedPage {
  std::vector<EntryTexts> entries;
  XQStatus status;
};
ScriptedPage copyPage(const XQAzurePage& page);

// A listing result: the page handed out, and where the listing of the
// files goes on.
struct Listing : XQAzureListing {
  std::vector<EntryTexts> texts;
  std::vector<XQAzureEntry> storage;
  size_t next = 0;  // the index of the next entry of a listing of the files
};

extern std::atomic<int64_t> liveObjects;

void putFile(Files& files, const std::string& path, const void* data, int64_t length, const char* permissions,
             const char* lastModified);
bool getFile(const Files& files, const std::string& path, void* buffer, int64_t capacity, int64_t* length);
XQStatus answerPage(Listing* previous, std::vector<EntryTexts> entries, XQStatus status, void** result);
XQStatus listFiles(const Files& files, const std::string& path, uint64_t flags, int64_t pageSize, Listing* previous,
                   void** result);
XQStatus readFile(const Files& files, const std::string& path, void* buffer, int64_t* count, uint64_t offset);
XQStatus removePath(Files& files, const std::string& path, int32_t recursive);

XQAzureWriter* newWriter(const std::string& path, XQStatus (*close)(void*),
                         XQStatus (*write)(XQAzureWriter*, const void*, int64_t*), XQStatus* status);
XQStatus writerAppend(XQAzureWriter* w, const void* bytes, int64_t count);
// Stores the file when keep is set, and frees the writer.
XQStatus writerFinish(Files& files, XQAzureWriter* w, bool keep);

}  // namespace storage
