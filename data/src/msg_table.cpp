/*
 * Answers message queries by turning a message id into an entry index through a table set's id
 * ranges, then reading that index from the set's parallel arrays. Callers reach the query
 * functions through pointers stored in the handle, which also points to the module's tables. Those
 * tables are used in place, so they must outlive the handle and the texts handed out from it.
 */
#include "msg_table.h"

#include "data_module.h"
#include "xq/status.h"

using namespace xq;

namespace {

// Entry index of id in the ranges, or -1 when no message has that id: the
// walk passes every triple whose first id is at most id; reaching the end
// triple means not found, the last triple passed is the candidate.
int64_t entryIndex(const XQMsgRange* ranges, int32_t id, const XQMsgRange** candidate = nullptr) {
  const XQMsgRange* last = nullptr;
  // Ranges must ascend, and the end triple's first id must exceed each valid id. With {1,5,0} and
  // {10,12,5}, id 11 passes both and gives 11 + 5 - 10 = 6, while id 7 stops after the first and
  // fails the test on its last id.
  for (const XQMsgRange* r = ranges; id >= r->first; ++r) {
    if (r->base < 0) return -1;
    last = r;
  }
  if (candidate) *candidate = last;
  if (!last || id > last->last) return -1;
  return static_cast<int64_t>(id) + last->base - last->first;
}

const XQMsgTables* alternateSet(const XQMsgHandle* h, int32_t type) {
  switch (type) {
    case XQMSG_ALT_MLA: return h->tables->alternates[0];
    case XQMSG_ALT_PYTHON: return h->tables->alternates[1];
    case XQMSG_ALT_JULIA: return h->tables->alternates[2];
    case XQMSG_ALT_R: return h->tables->alternates[3];
  }
  return nullptr;
}

bool knownAlternate(int32_t type) {
  return type == XQMSG_ALT_MLA || type == XQMSG_ALT_PYTHON || type == XQMSG_ALT_JULIA || type == XQMSG_ALT_R;
}

// A set without texts of the requested width still succeeds, with a null text and the argument
// types filled in.
template <class Char>
XQStatus lookUp(const XQMsgTables& set, const Char* const* texts, int32_t id, const Char** text,
                const char** argTypes) {
  const int64_t i = entryIndex(set.ranges, id);
  if (i < 0) return XQS_MSG_NOT_FOUND;
  *text = texts ? texts[i] : nullptr;
  if (argTypes) *argTypes = set.argTypes[i];
  return 0;
}

XQStatus getXQMessage(XQMsgHandle* h, int32_t id, const XQChar** text, const char** argTypes) {
  // The text slot is checked and cleared before the handle is tested, so the caller finds null
  // there after later failures.
  if (!text) return XQS_INVALID;
  *text = nullptr;
  if (!h) return XQS_UNAVAILABLE;
  return lookUp(h->tables->main, h->tables->main.texts, id, text, argTypes);
}

XQStatus getXQMessageU8(XQMsgHandle* h, int32_t id, const char** text, const char** argTypes) {
  if (!text) return XQS_INVALID;
  *text = nullptr;
  if (!h) return XQS_UNAVAILABLE;
  if (!h->tables->main.textsU8) return XQS_UNSUPPORTED;
  return lookUp(h->tables->main, h->tables->main.textsU8, id, text, argTypes);
}

XQStatus getXQMsgName(XQMsgHandle* h, int32_t id, const char** name) {
  if (!name) return XQS_INVALID;
  *name = nullptr;
  if (!h) return XQS_UNAVAILABLE;
  const int64_t i = entryIndex(h->tables->main.ranges, id);
  if (i < 0) return XQS_MSG_NOT_FOUND;
  *name = h->tables->main.names[i];
  return 0;
}

int32_t getNext(XQMsgHandle* h, int32_t id) {
  if (!h) return static_cast<int32_t>(XQS_UNAVAILABLE);
  const XQMsgRange* candidate = nullptr;
  // An unknown id gives 0, the same answer as the end of the list. Success guarantees a non-null
  // candidate.
  if (entryIndex(h->tables->main.ranges, id, &candidate) < 0) return 0;
  if (id < candidate->last) return id + 1;
  // Reading one triple further stays in bounds because the end triple closes the list.
  const XQMsgRange* next = candidate + 1;
  return next->base < 0 ? 0 : next->first;
}

template <class Char>
XQStatus getAlternate(XQMsgHandle* h, int32_t id, const Char** text, const char** argTypes, int32_t type) {
  if (text) *text = nullptr;
  // The type is tested first: an unknown one gives "not found" even with a null handle or text
  // slot.
  if (!knownAlternate(type)) return XQS_MSG_NOT_FOUND;
  if (!h) return XQS_UNAVAILABLE;
  if (!text) return XQS_INVALID;
  const XQMsgTables* set = alternateSet(h, type);
  if (!set) return XQS_MSG_NOT_FOUND;
  // The alternate sets carry UTF-8 texts only.
  const Char* const* texts = nullptr;
  if constexpr (sizeof(Char) == 1) texts = set->textsU8;
  return lookUp(*set, texts, id, text, argTypes);
}

XQStatus getXQMessageAlt(XQMsgHandle* h, int32_t id, const XQChar** text, const char** argTypes, int32_t type) {
  return getAlternate(h, id, text, argTypes, type);
}

XQStatus getXQMessageAltU8(XQMsgHandle* h, int32_t id, const char** text, const char** argTypes, int32_t type) {
  return getAlternate(h, id, text, argTypes, type);
}

XQStatus extDestroy(void* h) { return xqdata::closeHandle(h); }

}  // namespace

namespace xqdata {

XQ_EXT_S* openMessageTable(XQHndlp parent, XQJnl* jnl, const XQMsgModuleTables* tables) {
  auto* h = static_cast<XQMsgHandle*>(openHandle(parent, jnl, "XQMsg Pool", 0, sizeof(XQMsgHandle), extDestroy));
  if (!h) return nullptr;
  // Static because the handle keeps a pointer to it.
  static const XQChar kLanguage[] = {'e', 'n', 0};
  h->getXQMessage = getXQMessage;
  h->getNext = getNext;
  h->getXQMessageU8 = getXQMessageU8;
  h->getXQMsgName = getXQMsgName;
  h->groupNumber = tables->groupNumber;
  h->groupName = tables->groupName;
  h->language = kLanguage;
  h->getXQMessageAlt = getXQMessageAlt;
  h->getXQMessageAltU8 = getXQMessageAltU8;
  h->tables = tables;
  return &h->hdr;
}

}  // namespace xqdata
