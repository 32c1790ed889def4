// A Databricks job's run parameters and the option list handed to Java.
#include <utility>

#include "dbrix_job.h"
#include "xq/kernel.h"
#include "xq/utf8num.h"

using namespace xq;

namespace {

// Makes the run parameter record and turns a filled one into the job's option list. The record and
// its sub-records come zero-filled from one pool, and in most fields a zero later means that the
// option is left out. The list is built through OptionList, which keeps one sticky failure flag
// over many appends, so the building code needs no check after each. True means failure in the
// functions that build the list.
DbrixExtension* moduleOf(const ArgumentVectorMetadata* rec) { return static_cast<DbrixExtension*>(rec->module); }

// Appends until one append fails: then `failed` stays true and nothing
// more goes in. Numbers go as the "en_US" locale object's decimal text; one
// outside its range, or that the formatter refuses, is left out.
struct OptionList {
  // The member order matters: ext is read from rec and m from ext, so initialising with rec alone
  // fills in the rest.
  ArgumentVectorMetadata* rec;
  DbrixExtension* ext = moduleOf(rec);
  JniModule m = jniModuleOf(ext);
  bool failed = false;

  void text(const char* option, const char* value) { failed = failed || jniAddStringArgument(m, rec, option, value); }
  void number(const char* option, int32_t value, int32_t lowest, int32_t highest) {
    failed = failed || jniAddIntegerArgument(m, ext->enUS, rec, option, value, lowest, highest);
  }
  void positive(const char* option, int32_t value) { number(option, value, 1, INT32_MAX); }
  void wide(const char* option, int64_t value) {
    // A value of 0 or less is left out and does not count as a failure.
    failed = failed || (value > 0 && jniAddIntegerMaxArgument(m, ext->enUS, rec, option, value));
  }
  // A 64-bit value as text of at most 10 bytes.
  void longValue(const char* option, int64_t value) {
    // Leaving a value out here never sets the failure flag, unlike a failed append in text().
    if (failed || value <= 0) return;
    // Ten bytes for digits and one that stays zero as the terminator: 9999999999 just fits, while
    // a text of 11 digits is left out.
    char digits[11] = {};
    int64_t length = 0;
    const int32_t zero = value == 0;
    if (xqzsu8LongFormat(reinterpret_cast<XQNumberServices*>(ext->enUS), value, zero, zero, 0, digits, 10, &length) !=
            0 ||
        length <= 0 || length > 10)
      return;
    text(option, digits);
  }
  void flag(bool on, const char* option) { failed = failed || (on && jniAddBooleanArgument(m, rec, option)); }
};

}  // namespace

DbrixRunParameters* xqdbrixCreateRunParameters(DbrixExtension* ext) {
  XQPool* pool = service<PoolCreateFn>(ext->kernel, K_POOL_CREATE)(ext->kernel, &poolParms, ext->journal,
                                                                    "XQDBRIX Run Parameters Memory Pool");
  if (!pool) return nullptr;
  auto alloc = [pool](size_t n) { return slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, n, POOL_ZERO_FILL); };
  // The StagedNames tail must be in the same block, because stagedNames() finds it directly behind
  // the record at rp + 1.
  auto* rp = static_cast<DbrixRunParameters*>(alloc(sizeof(DbrixRunParameters) + sizeof(StagedNames)));
  // The record carries its own pool, so destroying that pool frees the record, the tail and the
  // three sub-records together.
  if (rp) rp->pool = pool;
  if (!rp || !(rp->mainProgram = static_cast<DbrixKL2BlobParms*>(alloc(sizeof(DbrixKL2BlobParms)))) ||
      !(rp->resourceManagement =
            static_cast<DbrixResourceManagementParms*>(alloc(sizeof(DbrixResourceManagementParms)))) ||
      !(rp->sqlParms = static_cast<SqlParms*>(alloc(sizeof(SqlParms))))) {
    destroyObject(pool);
    return nullptr;
  }
  return rp;
}

bool addResourceManagementArgumentToVector(ArgumentVectorMetadata* rec, const DbrixResourceManagementParms* rm) {
  if (!rm) return false;
  // A fresh list on the same vector starts with its flag clear, so the caller has to check its own
  // flag before the call and take over the result.
  OptionList list{rec};
  list.wide("-rmit", rm->rmit);
  list.wide("-rmot", rm->rmot);
  list.wide("-rmct", rm->rmct);
  list.wide("-rmobs", rm->rmobs);
  list.wide("-rmmrn", rm->rmmrn);
  list.wide("-rmmrtpn", rm->rmmrtpn);
  list.longValue("-rmots", rm->rmots);
  list.wide("-rmscpe", rm->rmscpe);
  list.wide("-rmscpt", rm->rmscpt);
  list.wide("-rmsem", rm->rmsem);
  list.wide("-rmse", rm->rmse);
  list.wide("-rmtimeout", rm->rmtimeout);
  return list.failed;
}

bool createJobSubmissionArgumentVector(DbrixExtension*, DbrixCallContext* ctx, JNIEnv*, ArgumentVectorMetadata* rec,
                                       DbrixRunParameters* rp) {
  OptionList list{rec};
  list.number("-dbport", rp->dbPort, 1, 65535);
  if (const DbrixKL2BlobParms* p = rp->mainProgram) {
    list.text("-is", p->itemStoreFile);
    list.text("-ds", p->programFile);
    list.text("-kl", p->keepListFile);
    list.text("-klc", p->keepListColumns);
  }
  // The URL and token come from the call context, so the job uses the same ones that the
  // DbfsClient object was built with.
  list.text("-resturl", ctx->restUrl);
  list.text("-token", ctx->token);
  const std::pair<const char*, const char*> texts[] = {
      {"-sn", rp->inputSchemaName},     {"-osn", rp->outputSchemaName},   {"-ssn", rp->scratchSchemaName},
      {"-dbserver", rp->dbServer},      {"-uf", rp->userFormatFile},      {"-gp", rp->gridParmsFile},
      {"-it", rp->inputTableName},      {"-ot", rp->outputTableName},     {"-oto", rp->outputTableOptions},
      {"-od", rp->outputFile},          {"-off", rp->optOff},             {"-locale", rp->locale},
      {"-lang", rp->language},          {"-country", rp->country},        {"-j", rp->optJ},
      {"-tmp", rp->tempFolder},         {"-renamed", rp->renamedColumns},
  };
  for (const auto& [option, value] : texts) list.text(option, value);
  list.text("-cnbo", "1");
  // A job type of 0, as in a record not yet filled in, is outside the range and sends no option.
  list.number("-type", rp->jobType, 1, 9);
  list.number("-gwn", rp->gridWorkerNodes, 1, 65535);
  // The lowest value here is 0, so an untouched field still sends "-oft" with 0, unlike the other
  // numbers around it.
  list.number("-oft", rp->outputFileType, 0, 99);
  list.number("-cei", rp->sessionCei, 1, 65535);
  list.number("-ceiout", rp->sessionOutputCei, 1, 65535);
  list.wide("-dbmxtxt", rp->dbMaxText);
  list.wide("-bpc", rp->bytesPerCharacter);
  // The short circuit skips the whole group after an earlier failure, and a failure inside the
  // group stops everything that follows.
  list.failed = list.failed || addResourceManagementArgumentToVector(rec, rp->resourceManagement);
  if (const SqlParms* sql = rp->sqlParms) {
    list.text("-sqlso", sql->sqlSo);
    list.text("-sqlstmt", sql->sqlStatement);
    // The option is repeated for each column, in array order; a null array sends none, whatever
    // the count says.
    for (uint64_t i = 0; sql->sqlColumns && i < sql->sqlColumnCount; ++i) list.text("-sqlcl", sql->sqlColumns[i]);
  }
  if (rp->traceOn || rp->traceLevel > 0) {
    // A level from 1 to 99 is sent as it is, so 5 gives "-t 5". Tracing switched on with level 0
    // gives "-t 10". Level 120 is out of range and sends no "-t".
    if (rp->traceLevel >= 1) list.number("-t", rp->traceLevel, 1, 99);
    else list.text("-t", "10");
  }
  list.flag(true, "-databricks");
  list.flag(rp->overwrite, "-f");
  list.flag(rp->optA, "-a");
  // This reads the record's level, not the text sent above: level 10 turns "-v" on, but tracing on
  // with level 0 does not, although "-t 10" was sent.
  list.flag(rp->verbose || rp->traceLevel >= 10, "-v");
  list.flag(rp->optOsc, "-osc");
  list.flag(rp->keepTemp, "-keeptemp");
  // The caller's own parameters come last, each behind its own "-p" and in the order given.
  for (uint64_t i = 0; rp->parameterList && i < rp->parameterCount; ++i) list.text("-p", rp->parameterList[i]);
  return list.failed;
}
