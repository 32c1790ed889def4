// The recording Scala generator zovoqacli_scalagen: a fixed start-up
// program and the program "{}" for every run.
#include "recorder.h"
#include "recorder_module.h"

namespace {

constexpr char kModule[] = "zovoqacli_scalagen";

// The imports are the same for each platform; the number is only recorded. With a failing status
// text and length are left alone, and a failed copy gives a null text and XQS_NOMEM.
XQStatus genImportStatements(ScalaGenExt*, XQPool* pool, int32_t platform, char** text, int64_t* length) {
  recorder::note(kModule, "genImportStatements platform=" + std::to_string(platform));
  if (const auto rc = XQStatus(recorder::number("ZOVOQACLI_SCALAGEN.STATUS"))) return rc;
  *text = recorder::copy(pool, recorder::kRecordedImports);
  if (!*text) return XQS_NOMEM;
  *length = int64_t(std::strlen(recorder::kRecordedImports));
  return 0;
}

// The program is copied into the record's pool, not the session's, so it lives as long as the
// run's record. When the scripted status is 0, parms must be present with a pool.
XQStatus genCodeForExecution(ScalaGenExt*, OQASession* s, OQARunParms* parms, char** text, int64_t* length) {
  recorder::note(kModule, "genCodeForExecution session=" + recorder::nameOf(s));
  if (const auto rc = XQStatus(recorder::number("ZOVOQACLI_SCALAGEN.STATUS"))) return rc;
  *text = recorder::copy(parms->pool, "{}");
  if (!*text) return XQS_NOMEM;
  *length = 2;
  return 0;
}

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* zovoqacli_scalagen(XQHndlp h, XQJnl*) {
  auto* ext = xqso::newExtension<ScalaGenExt>(kModule, h);
  if (!ext) return nullptr;
  ext->genImportStatements = genImportStatements;
  ext->genCodeForExecution = genCodeForExecution;
  return &ext->hdr;
}
