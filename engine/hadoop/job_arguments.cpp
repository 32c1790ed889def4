// The option list of a job: the vector builders with the module's journal
// and locale, and the job's options appended in their fixed order.
#include <cstring>
#include <utility>

#include "hdjzcli.h"
#include "hdjzcli_status.h"
#include "run_parameters.h"
#include "xq/log.h"
#include "xq/status.h"
#include "xq/utf8num.h"

using namespace xq;

namespace {

// Turns a job's run parameters and call context into the option vector handed to Java. The small
// add functions recover the module from the vector's record and pass its locale where numbers are
// formatted. The job's builder wraps the record in a list that remembers the first failed append,
// so a long run of options needs no check after each one. It fetches two texts from the Java
// client midway and encodes the password last. A failure can leave earlier options in the vector,
// since nothing here takes them out again.
HdjzcliExtension* moduleOf(const ArgumentVectorMetadata* rec) { return static_cast<HdjzcliExtension*>(rec->module); }
JniModule layerOf(const ArgumentVectorMetadata* rec) { return jniModuleOf(moduleOf(rec)); }

// Appends until one append fails: then `failed` stays true and nothing
// more goes in.
struct OptionList {
  ArgumentVectorMetadata* rec;
  bool failed = false;

  // The || stops at a failure already noted, so the builder is not called again and no later
  // option can follow a gap. A null value is not filtered here but passed on to the builder.
  void text(const char* option, const char* value) {
    failed = failed || addStringArgumentToVector(rec, option, value) != 0;
  }
  void number(const char* option, int32_t value, int32_t lowest, int32_t highest) {
    failed = failed || addIntegerArgumentToVector(rec, option, value, lowest, highest) != 0;
  }
  void wide(const char* option, int64_t value) {
    failed = failed || addIntegerMaxArgumentToVector(rec, option, value) != 0;
  }
  // An option without a value. When `on` is false nothing is appended and `failed` keeps its
  // state.
  void flag(bool on, const char* option) { failed = failed || (on && addBooleanArgumentToVector(rec, option) != 0); }
  // Pairs options[i] with values[i], so both arrays must keep the same order. Only the first
  // `count` pairs are sent: the main program passes 4, and its null names for the partition-by and
  // order-by columns are never reached. A null record adds nothing and is no failure.
  void program(const KL2BlobParms* p, const char* const (&options)[6], int count) {
    if (!p) return;
    const char* values[] = {p->itemStoreFile,   p->programFile,        p->keepListFile,
                            p->keepListColumns, p->partitionByColumns, p->localOrderByColumns};
    for (int i = 0; i < count; ++i) text(options[i], values[i]);
  }
};

// A text of the client ("()Ljava/lang/String;") sent after its option when
// it is not empty: false when the call fails (its exception reported).
bool clientText(HdjzcliExtension* ext, HdjzcliCallContext* ctx, JNIEnv* env, OptionList& list, const char* method,
                const char* option) {
  char* text = nullptr;
  uint64_t length = 0;
  const HdjzcliCallScope scope{ctx->pool, ctx->journal, ctx->classLoader};
  const int32_t rc =
      getUTFCharFromJavaStringMethod2(env, ext, scope, ctx->clientClass, ctx->client, method, &text, &length);
  // Runs before rc is looked at, because a Java exception left pending would make most later JNI
  // calls invalid.
  jniReportPending(jniModuleOf(ext), env, ctx->journal);
  if (rc != 0) return false;
  if (length > 0) list.text(option, text);
  // The text came from the context's pool through `scope`, so it goes back there, also when it was
  // empty or the append failed. A failed append shows only in list.failed; the return value speaks
  // for the Java call alone.
  if (text) slotFn<PoolFreeFn>(ctx->pool, POOL_FREE)(ctx->pool, text);
  return true;
}

// The job's password encoded by xqsecure with method 5, as UTF-8 in a block
// of the context's pool; null after the status and 0x91FFD830 to the
// context's journal.
char* encodedPassword(HdjzcliExtension* ext, HdjzcliCallContext* ctx) {
  XQPool* pool = ctx->pool;
  // Asks for at least one byte, so an empty password still gets a block and null can only mean no
  // memory.
  auto alloc = [pool](size_t n) { return slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, n ? n : 1, POOL_ZERO_FILL); };
  auto release = [pool](void* b) {
    if (b) slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, b);
  };
  const size_t bytes = std::strlen(ctx->password);
  // Each UTF-8 byte yields at most one XQChar of four bytes, so 4 * bytes is enough. A password of
  // 8 characters, one of them taking two bytes, has 9 bytes: 36 are reserved and 32 written, which
  // the division below turns back into 8 characters.
  auto* chars = static_cast<XQChar*>(alloc(4 * bytes));
  XQStatus rc = chars ? 0 : XQS_NOMEM;
  XQChar* encoded = nullptr;
  int64_t encodedLength = 0;
  char* utf8 = nullptr;
  if (rc == 0) {
    int64_t written = 0;
    // Text that does not transcode is handed on empty.
    const bool transcoded = ext->toXQChar->transcode(ext->toXQChar, ctx->password, int64_t(bytes), chars,
                                                     int64_t(4 * bytes), &written, nullptr) == 0;
    rc = ext->secure->encode(ext->secure, pool, XQSECURE_METHOD_JOB, chars,
                             transcoded ? written / int64_t(sizeof(XQChar)) : 0, &encoded, &encodedLength, nullptr);
  }
  // The extra byte ends the string: the block is zero-filled and the transcoder is told only
  // encodedLength bytes, so the last one stays 0. For 40 encoded characters that is 41 bytes.
  if (rc == 0) rc = (utf8 = static_cast<char*>(alloc(size_t(encodedLength) + 1))) ? 0 : XQS_NOMEM;
  if (rc == 0) {
    int64_t written = 0;
    rc = ext->fromXQChar->transcode(ext->fromXQChar, encoded, encodedLength * int64_t(sizeof(XQChar)), utf8,
                                    encodedLength, &written, nullptr);
  }
  // Both working blocks are freed on success and on failure; release skips one that was never had.
  release(chars);
  release(encoded);
  if (rc == 0) return utf8;
  release(utf8);
  xqlStatusToJnl(ctx->journal, XQ_SEV_ERROR, rc);
  xqlStatusToJnl(ctx->journal, XQ_SEV_ERROR, hdjzcli::PASSWORD_NOT_ENCODED);
  return nullptr;
}

}  // namespace

// The record's journal and pool are the call context's, while `ext` is given as the module that
// moduleOf later casts back.
ArgumentVectorMetadata* createArgumentVectorMetadata(HdjzcliExtension* ext, HdjzcliCallContext* ctx, JNIEnv* env) {
  return jniCreateArgumentVector(jniModuleOf(ext), ext, env, ctx->journal, ctx->pool);
}

int addStringArgumentToVector(ArgumentVectorMetadata* rec, const char* option, const char* value) {
  return jniAddStringArgument(layerOf(rec), rec, option, value);
}

int addBooleanArgumentToVector(ArgumentVectorMetadata* rec, const char* option) {
  return jniAddBooleanArgument(layerOf(rec), rec, option);
}

int addIntegerArgumentToVector(ArgumentVectorMetadata* rec, const char* option, int32_t value, int32_t lowest,
                               int32_t highest) {
  // The number is formatted with the module's enUS locale; the job's own locale is only sent as
  // the text of -locale.
  return jniAddIntegerArgument(layerOf(rec), moduleOf(rec)->enUS, rec, option, value, lowest, highest);
}

int addIntegerMaxArgumentToVector(ArgumentVectorMetadata* rec, const char* option, int64_t value) {
  return jniAddIntegerMaxArgument(layerOf(rec), moduleOf(rec)->enUS, rec, option, value);
}

bool addResourceManagementArgumentToVector(ArgumentVectorMetadata* rec, const ResourceManagementParms* rm) {
  if (!rm) return false;
  // The same enUS object, seen through its number-formatting functions.
  auto* numbers = reinterpret_cast<XQNumberServices*>(moduleOf(rec)->enUS);
  const JniModule m = layerOf(rec);
  // The list's order, which is not the record's; rmots is a 64-bit value of
  // at most ten digits.
  enum Way { BUILDER, LONG, DIRECT };  // DIRECT: appended with the vector's add itself
  const struct {
    const char* option;
    int64_t value;
    Way way;
  } options[] = {
      {"-rmit", rm->rmit, BUILDER},     {"-rmot", rm->rmot, BUILDER},   {"-rmct", rm->rmct, BUILDER},
      {"-rmobs", rm->rmobs, BUILDER},   {"-rmmrn", rm->rmmrn, BUILDER}, {"-rmmrtpn", rm->rmmrtpn, BUILDER},
      {"-rmots", rm->rmots, LONG},      {"-rmsdm", rm->rmsdm, BUILDER}, {"-rmscpd", rm->rmscpd, DIRECT},
      {"-rmscpe", rm->rmscpe, DIRECT},  {"-rmscpt", rm->rmscpt, DIRECT}, {"-rmsem", rm->rmsem, DIRECT},
      {"-rmse", rm->rmse, DIRECT},      {"-rmtimeout", rm->rmtimeout, DIRECT},
  };
  for (const auto& o : options) {
    // Zero or a negative value counts as not set, and its option is left out.
    if (o.value <= 0) continue;
    // The formatter is offered 20 bytes at most, so text[length] stays inside the array even at
    // length 20. The largest 64-bit value has 19 digits.
    char text[21] = {};
    int64_t length = 0;
    const XQStatus rc = o.way == LONG ? xqzsu8LongFormat(numbers, o.value, 0, 0, 0, text, 10, &length)
                                      : xqzsu8IntmaxFormat(numbers, o.value, 0, 0, 0, text, 20, &length);
    if (rc != 0 || length <= 0) continue;  // a value the formatter refuses is left out
    text[length] = 0;
    // A direct append takes option and value as two elements; if the option fails, its value is
    // not tried.
    const bool failed = o.way == DIRECT ? jniAppendArgument(m, rec, rec->journal, o.option) != 0 ||
                                       jniAppendArgument(m, rec, rec->journal, text) != 0
                                 : addStringArgumentToVector(rec, o.option, text) != 0;
    if (failed) return true;
  }
  return false;
}

// Needs a record already made by createArgumentVectorMetadata. On true the vector may hold just
// the first part of the options.
bool createJobSubmissionArgumentVector(HdjzcliExtension* ext, HdjzcliCallContext* ctx, JNIEnv* env,
                                       ArgumentVectorMetadata* rec, RunParameters* rp) {
  OptionList list{rec};
  if (rp->dbPort > 0) list.number("-dbport", rp->dbPort, 1, 65535);
  list.program(rp->mainProgram, {"-is", "-ds", "-kl", "-klc", nullptr, nullptr}, 4);
  list.program(rp->threadProgram,
               {"-thread_is", "-thread_ds", "-thread_kl", "-thread_klc", "-thread_pbc", "-thread_lobc"}, 6);
  list.program(rp->dataProgram, {"-data_is", "-data_ds", "-data_kl", "-data_klc", "-data_pbc", "-data_lobc"}, 6);
  // Options go out in the order of this table. For the last two, the run parameters win over the
  // call context, which is used only when the run parameter's pointer is null.
  const std::pair<const char*, const char*> texts[] = {
      {"-sn", rp->inputSchemaName},   {"-osn", rp->outputSchemaName},     {"-ssn", rp->scratchSchemaName},
      {"-dbserver", rp->dbServer},    {"-uf", rp->userFormatFile},        {"-gp", rp->gridParmsFile},
      {"-it", rp->inputTableName},    {"-ot", rp->outputTableName},       {"-ids", rp->inputDatasetName},
      {"-ods", rp->outputDatasetName}, {"-oto", rp->outputTableOptions},  {"-im", rp->inputMetadataFile},
      {"-imxml", rp->inputMetadataXml}, {"-tm", rp->tmMetadataFile},      {"-tmxml", rp->tmMetadataXml},
      {"-tom", rp->tomMetadataFile},  {"-tomxml", rp->tomMetadataXml},    {"-om", rp->outputMetadataFile},
      {"-od", rp->outputFile},        {"-rf", rp->optRf},                 {"-of", rp->optOf},
      {"-off", rp->optOff},           {"-okc", rp->optOkc},               {"-ovc", rp->optOvc},
      {"-mokc", rp->optMokc},         {"-movc", rp->optMovc},             {"-id", rp->inputFile},
      {"-if", rp->optIf},             {"-co", rp->optCo},                 {"-gco", rp->optGco},
      {"-map", rp->optMap},           {"-par", rp->optPar},               {"-red", rp->optRed},
      {"-rt", rp->optRt},             {"-mt", rp->optMt},                 {"-sc", rp->optSc},
      {"-wd", rp->optWd},             {"-locale", rp->locale},            {"-lang", rp->language},
      {"-country", rp->country},      {"-j", rp->optJ},                   {"-tmp", rp->tempFolder},
      {"-odlt", rp->optOdlt},         {"-renamed", rp->renamedColumns},
      // The call context's.
      {"-confpath", ctx->configurationPath}, {"-resturl", ctx->jobManagementUrl}, {"-clusterid", ctx->clusterId},
      {"-webhdfsurl", ctx->webhdfsUrl}, {"-tenantid", ctx->tenantId},
      {"-jdbcuri", rp->jdbcUri ? rp->jdbcUri : ctx->jdbcUri},
      {"-jdbcprop", rp->jdbcProperties ? rp->jdbcProperties : ctx->jdbcProperties},
  };
  for (const auto& [option, value] : texts) list.text(option, value);
  // Leaves before the Java calls below, whose texts could no longer be appended.
  if (list.failed) return true;
  // Two kinds of failure meet here. A failed Java call returns at once; a failed append sets
  // list.failed, which skips the second call, turns the later appends into no-ops and is returned
  // at the end.
  if (!clientText(ext, ctx, env, list, "getOsName", "-osname") ||
      (!list.failed && !clientText(ext, ctx, env, list, "getOsArchitecture", "-osarch")))
    return true;

  list.number("-cnbo", 1, 0, 2);
  // The test is for nonzero, so a negative type still reaches the builder, together with the range
  // 1 to 9.
  if (rp->jobType != 0) list.number("-type", rp->jobType, 1, 9);
  if (rp->datasetStorageLevel != 0) list.number("-datasetstoragelevel", rp->datasetStorageLevel, 0, 9);
  if (rp->gridWorkerNodes > 0) list.number("-gwn", rp->gridWorkerNodes, 0, 65535);
  // Sent without a condition, so file type 0 goes out as a value, unlike the numbers around it
  // that are left out at 0.
  list.number("-oft", rp->outputFileType, 0, 99);
  if (rp->sessionCei > 0) list.number("-cei", rp->sessionCei, 0, 65535);
  if (rp->sessionOutputCei > 0) list.number("-ceiout", rp->sessionOutputCei, 0, 65535);
  if (rp->dbMaxText > 0) list.wide("-dbmxtxt", rp->dbMaxText);
  if (rp->bytesPerCharacter > 0) list.wide("-bpc", rp->bytesPerCharacter);
  // This function appends to the record directly, past the list's own guard, so list.failed has to
  // be tested first.
  list.failed = list.failed || addResourceManagementArgumentToVector(rec, rp->resourceManagement);
  if (const SqlParms* sql = rp->sqlParms) {
    list.text("-sqlso", sql->sqlSo);
    list.text("-sqlstmt", sql->sqlStatement);
    // The option is repeated for each column: three columns give three -sqlcl pairs, in array
    // order.
    for (uint64_t i = 0; i < sql->sqlColumnCount; ++i) list.text("-sqlcl", sql->sqlColumns[i]);
  }
  // Tracing switched on without a level sends 10; a level of 5 sends 5, even if traceOn is false.
  if (rp->traceOn || rp->traceLevel > 0) {
    if (rp->traceLevel >= 1) list.number("-t", rp->traceLevel, 0, 99);
    else list.text("-t", "10");
  }
  list.flag(rp->overwrite, "-f");
  list.flag(rp->optA, "-a");
  // Looks at the stored level, not the default sent above: traceOn with level 0 sends "-t 10" but
  // does not add -v by itself.
  list.flag(rp->verbose || rp->traceLevel >= 10, "-v");
  list.flag(rp->optOsc, "-osc");
  list.flag(rp->keepTemp, "-keeptemp");
  // Spark is chosen by the platform name or by the context's platform. Databricks therefore gets
  // both -databricks and -spark, whatever the name says. The value must be final before the Oozie
  // options, which test it too.
  bool spark = isSparkPlatform(rp);
  if (ctx->platform == TARGET_PLATFORM_DATABRICKS || ctx->platform == TARGET_PLATFORM_SYNAPSE) {
    list.flag(ctx->platform == TARGET_PLATFORM_DATABRICKS, "-databricks");
    list.flag(ctx->platform == TARGET_PLATFORM_SYNAPSE, "-synapse");
    spark = true;
  }
  list.flag(spark, "-spark");
  // 1 is what hdjzcliCreateRunParameters stores when the environment option asks for Oozie.
  if (rp->dispatchMethod == 1) {
    list.flag(true, "-oozie");
    list.text("-u", ctx->userName);
    if (spark) list.text("-tmphdfscfg", rp->oozieWorkFolder);
  }
  for (uint64_t i = 0; i < rp->parameterCount; ++i) list.text("-p", rp->parameterList[i]);
  // The test of list.failed avoids encoding a password that could not be appended.
  if (!list.failed && ctx->password) {
    if (char* encoded = encodedPassword(ext, ctx)) {
      list.text("-epwd", encoded);
      // encodedPassword hands its block over to the caller, so it is freed here, after the append
      // and whether or not that worked.
      slotFn<PoolFreeFn>(ctx->pool, POOL_FREE)(ctx->pool, encoded);
    }
  }
  return list.failed;
}
