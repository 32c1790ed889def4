// A recording back end: zovoqacli_spk and zovoqacli_s2 with their five
// operations, or zovoqacli_xqts with its three (RECORDER_XQTS).
#include "recorder_module.h"

namespace {

constexpr char kModule[] = RECORDER_NAME;
constexpr char kStatusOption[] = RECORDER_STATUS_OPTION;

// The length follows the copy: if the pool cannot allocate, text is null and length 0, so a reader
// never finds a length without bytes behind it.
void setText(OQARunParms* parms, OQAText& field, const char* value) {
  field.text = recorder::copy(parms->pool, value);
  field.length = field.text ? int64_t(std::strlen(value)) : 0;
}

// Common body of the three run operations. The call is noted before anything can fail, so it shows
// up even when a failing status is scripted; a null session is written as platform -1.
XQStatus run(const char* op, OQASession* s, OQARunParms* parms) {
  recorder::note(kModule, std::string(op) + " session=" + recorder::nameOf(s) + " platform=" +
                              std::to_string(s ? s->platform : -1) + " parms=" + (parms ? "yes" : "no"));
  // The metadata texts are filled in whatever status is scripted, and they belong to the record's
  // pool. Without a record or a pool there is nowhere to put them, and only the status is
  // returned.
  if (parms && parms->pool) {
    MetadataObject& m = parms->job.metadata;
    setText(parms, m.hashCode, "recorded-hash");
    setText(parms, m.functionName, "recorded-function");
    setText(parms, m.userName, "recorded-user");
  }
  return XQStatus(recorder::number(kStatusOption));
}

XQStatus runModel(XQ_EXT_S*, OQASession* s, OQARunParms* parms) { return run("runModel", s, parms); }
// With RECORDER_XQTS defined only runModel is entered in the table, so this operation and
// runAction would otherwise draw unused-function warnings.
[[maybe_unused]] XQStatus runDataStep(XQ_EXT_S*, OQASession* s, OQARunParms* parms) {
  return run("runDataStep", s, parms);
}
[[maybe_unused]] XQStatus runAction(XQ_EXT_S*, OQASession* s, OQARunParms* parms) {
  return run("runAction", s, parms);
}

// Only the length of the model is recorded, its bytes are not read. A null table name becomes
// "(none)", because building a string from a null pointer is undefined.
XQStatus publishModel(XQ_EXT_S*, OQASession* s, const char* table, const void*, int64_t length) {
  recorder::note(kModule, "publishModel session=" + recorder::nameOf(s) + " table=" + (table ? table : "(none)") +
                              " length=" + std::to_string(length));
  return XQStatus(recorder::number(kStatusOption));
}

XQStatus deleteModel(XQ_EXT_S*, OQASession* s, const char* table) {
  recorder::note(kModule, "deleteModel session=" + recorder::nameOf(s) + " table=" + (table ? table : "(none)"));
  return XQStatus(recorder::number(kStatusOption));
}

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* RECORDER_ENTRY(XQHndlp h, XQJnl*) {
#ifdef RECORDER_XQTS
  auto* ext = xqso::newExtension<OqaXqtsExt>(kModule, h);
  if (!ext) return nullptr;
  ext->publishModel = publishModel;
  ext->deleteModel = deleteModel;
  ext->runModel = runModel;
#else
  auto* ext = xqso::newExtension<OqaBackendExt>(kModule, h);
  if (!ext) return nullptr;
  ext->runModel = runModel;
  ext->runDataStep = runDataStep;
  ext->runAction = runAction;
  ext->publishModel = publishModel;
  ext->deleteModel = deleteModel;
#endif
  return &ext->hdr;
}
