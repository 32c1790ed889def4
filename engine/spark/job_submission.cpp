// Engine jobs: the run parameters' block, and the submission that makes a
// job object through the context's SparkClient, hands it every setting the
// record gives and dispatches it.
#include <climits>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "job_methods.h"
#include "spark.h"
#include "xq/kernel.h"
#include "xq/status.h"

using namespace xq;

namespace {

// Builds parameter records and submits them as Java jobs, for two record layouts that share one
// path. A create function allocates a zero-filled record in its own pool, the caller fills it, and
// the submit function pairs it with the table whose offsets fit its type. submitJob then makes the
// job object, has findJobMethods fill the context's slots with method ids, has setJobArguments
// walk the table in call order, and dispatches the job. The job object and the slots live in the
// context between these steps, so they must run in this order.
constexpr char kTakesText[] = "(Ljava/lang/String;)V";
constexpr char kTakesInt[] = "(I)V";

// The job methods in the order they are looked up; a method called twice
// has a row for each call, looked up once.
using K = JobValueKind;
using R = RunParameters;
using F = JobProgramFiles;
// These macros supply the last three values of a row: kind, field and subfield. The offsets are
// taken from whatever record type the macro names, so they are defined anew for the second table.
#define TEXT(field) K::Text, offsetof(R, field), 0
#define FILES(files, field) K::ProgramText, offsetof(R, files), offsetof(F, field)
#define INT(field) K::Int32, offsetof(R, field), 0
// The two numbers in a row are its look-up place and its call place: setInputSchemaName is looked
// up first and called 29th. The rows with call 0 are still looked up, so a job class without one
// of those methods fails the submission. setModelLibraryName has two rows with look-up 24 and
// calls 15 and 16, so when both texts are given Java gets modelTableName first, then
// libraryTableName.
constexpr JobMethodRow kRows[] = {
    {"setInputSchemaName", kTakesText, 1, 29, TEXT(inputSchemaName)},
    {"setActionSet", kTakesText, 2, 23, TEXT(actionSet)},
    {"setActionName", kTakesText, 3, 24, TEXT(actionName)},
    {"setCatalogName", kTakesText, 4, 0, K::None, 0, 0},
    {"setJzDatabaseName", kTakesText, 5, 28, TEXT(jzDatabaseName)},
    {"setInputDatabaseName", kTakesText, 6, 26, TEXT(inputDatabaseName)},
    {"setOutputDatabaseName", kTakesText, 7, 27, TEXT(outputDatabaseName)},
    {"setOutputSchemaName", kTakesText, 8, 30, TEXT(outputSchemaName)},
    {"setScratchSchemaName", kTakesText, 9, 31, TEXT(scratchSchemaName)},
    {"setDbMaxText", kTakesInt, 10, 52, K::Int64Clamped, offsetof(R, dbMaxText), 0},
    {"setInputTableName", kTakesText, 11, 32, TEXT(inputTableName)},
    {"setInputMetadataFileName", kTakesText, 12, 33, TEXT(inputMetadataFileName)},
    {"setInputFileName", kTakesText, 13, 34, TEXT(inputFileName)},
    {"setOutputMetadataFileName", kTakesText, 14, 35, TEXT(outputMetadataFileName)},
    {"setOutputFileName", kTakesText, 15, 36, TEXT(outputFileName)},
    {"setOutputFileType", kTakesInt, 16, 46, INT(outputFileType)},
    {"setOutputTableName", kTakesText, 17, 37, TEXT(outputTableName)},
    {"setInputDatasetName", kTakesText, 18, 38, TEXT(inputDatasetName)},
    {"setOutputDatasetName", kTakesText, 19, 39, TEXT(outputDatasetName)},
    {"setOutputTableOptions", kTakesText, 20, 40, TEXT(outputTableOptions)},
    {"setTempFolder", kTakesText, 21, 42, TEXT(tempFolder)},
    {"addSqlSelectColumn", kTakesText, 22, 55, K::TextList, offsetof(R, sqlSelectColumns),
     offsetof(R, sqlSelectColumnCount)},
    {"setModelName", kTakesText, 23, 14, TEXT(modelName)},
    {"setModelLibraryName", kTakesText, 24, 15, TEXT(modelTableName)},
    {"setModelLibraryName", kTakesText, 24, 16, TEXT(libraryTableName)},
    {"setModelLibraryDatabase", kTakesText, 25, 17, TEXT(libraryTableDatabase)},
    {"setMetadataLibraryName", kTakesText, 26, 18, TEXT(metadataLibraryName)},
    {"setUserFormatLibraryName", kTakesText, 27, 20, TEXT(userFormatLibraryName)},
    {"setUserFormatLibraryDatabase", kTakesText, 28, 21, TEXT(userFormatLibraryDatabase)},
    {"setMetadataLibraryDatabase", kTakesText, 29, 19, TEXT(metadataLibraryDatabase)},
    {"setMetadataJSONString", kTakesText, 30, 0, K::None, 0, 0},
    {"setMetadataJSONBytes", "([B)V", 31, 22, K::Bytes, offsetof(R, metadataJson), offsetof(R, metadataJsonLength)},
    {"setItemStoreFile", kTakesText, 32, 1, FILES(programFiles, itemStoreFile)},
    {"setKl2File", kTakesText, 33, 2, FILES(programFiles, kl2File)},
    {"setKeepListColumns", kTakesText, 34, 3, FILES(programFiles, keepListColumns)},
    {"setCaThreadItemStoreFile", kTakesText, 35, 4, FILES(caThreadFiles, itemStoreFile)},
    {"setCaThreadKL2File", kTakesText, 36, 5, FILES(caThreadFiles, kl2File)},
    {"setCaThreadKeepListColumns", kTakesText, 37, 6, FILES(caThreadFiles, keepListColumns)},
    {"setCaDataItemStoreFile", kTakesText, 38, 9, FILES(caDataFiles, itemStoreFile)},
    {"setCaDataKL2File", kTakesText, 39, 10, FILES(caDataFiles, kl2File)},
    {"setCaDataKeepListColumns", kTakesText, 40, 11, FILES(caDataFiles, keepListColumns)},
    {"setCaThreadPartitionByColumns", kTakesText, 41, 7, FILES(caThreadFiles, partitionByColumns)},
    {"setCaThreadLocalOrderByColumns", kTakesText, 42, 8, FILES(caThreadFiles, localOrderByColumns)},
    {"setCaDataPartitionByColumns", kTakesText, 43, 12, FILES(caDataFiles, partitionByColumns)},
    {"setCaDataLocalOrderByColumns", kTakesText, 44, 13, FILES(caDataFiles, localOrderByColumns)},
    {"setRenamedColumns", kTakesText, 45, 25, TEXT(renamedColumns)},
    {"setGridParmsFile", kTakesText, 46, 41, TEXT(gridParmsFile)},
    {"setGridWorkerNodes", kTakesInt, 47, 49, INT(gridWorkerNodes)},
    {"setSessionCEI", kTakesInt, 48, 50, INT(sessionCEI)},
    {"setSessionOutputCEI", kTakesInt, 49, 51, INT(sessionOutputCEI)},
    {"setLocale", kTakesText, 50, 43, TEXT(locale)},
    {"setLanguage", kTakesText, 51, 44, TEXT(language)},
    {"setCountry", kTakesText, 52, 45, TEXT(country)},
    {"setJobType", kTakesInt, 53, 47, INT(actionCode)},
    {"setOverwrite", "()V", 54, 54, K::Flag, offsetof(R, overwrite), 0},
    {"setBytesPerCharacter", kTakesInt, 55, 53, INT(bytesPerCharacter)},
    {"setDatasetStorageLevel", kTakesInt, 56, 48, INT(datasetStorageLevel)},
};
// There is one row more than there are methods because setModelLibraryName has two. Another method
// called twice would raise the difference again.
static_assert(std::size(kRows) == kJobSetters + 1);
// Look-up numbers must run from 1 to the method count without a gap, since a gap is stored as row
// -1 and findJobMethods would index with it. Call numbers above the row count are left out of the
// order. Here lookUp[23] is row 23, the first setModelLibraryName, while callOrder[14] and
// callOrder[15] are rows 23 and 24.
constexpr JobMethodTable kTable = makeJobMethodTable<std::size(kRows), kJobSetters>(kRows);

// The older build's 35 methods, always of Job, with their places in its
// records.
#undef TEXT
#undef FILES
#undef INT
using OR = OlderRunParameters;
using OF = OlderJobProgramFiles;
#define TEXT(field) K::Text, offsetof(OR, field), 0
#define FILES(files, field) K::ProgramText, offsetof(OR, files), offsetof(OF, field)
#define INT(field) K::Int32, offsetof(OR, field), 0
// Here each method has one row and one call, so look-up numbers follow row order and calls run
// from 1 to 35. The offsets belong to OlderRunParameters and must not be used on the other record.
constexpr JobMethodRow kOlderRows[] = {
    {"setInputSchemaName", kTakesText, 1, 15, TEXT(inputSchemaName)},
    {"setOutputSchemaName", kTakesText, 2, 16, TEXT(outputSchemaName)},
    {"setScratchSchemaName", kTakesText, 3, 17, TEXT(scratchSchemaName)},
    {"setDbMaxText", kTakesInt, 4, 33, K::Int64Clamped, offsetof(OR, dbMaxText), 0},
    {"setInputTableName", kTakesText, 5, 18, TEXT(inputTableName)},
    {"setOutputTableName", kTakesText, 6, 19, TEXT(outputTableName)},
    {"setInputDatasetName", kTakesText, 7, 20, TEXT(inputDatasetName)},
    {"setOutputDatasetName", kTakesText, 8, 21, TEXT(outputDatasetName)},
    {"setOutputTableOptions", kTakesText, 9, 22, TEXT(outputTableOptions)},
    {"setTempFolder", kTakesText, 10, 24, TEXT(tempFolder)},
    {"setItemStoreFile", kTakesText, 11, 1, FILES(programFiles, itemStoreFile)},
    {"setKl2File", kTakesText, 12, 2, FILES(programFiles, kl2File)},
    {"setKeepListColumns", kTakesText, 13, 3, FILES(programFiles, keepListColumns)},
    {"setCaThreadItemStoreFile", kTakesText, 14, 4, FILES(caThreadFiles, itemStoreFile)},
    {"setCaThreadKL2File", kTakesText, 15, 5, FILES(caThreadFiles, kl2File)},
    {"setCaThreadKeepListColumns", kTakesText, 16, 6, FILES(caThreadFiles, keepListColumns)},
    {"setCaDataItemStoreFile", kTakesText, 17, 9, FILES(caDataFiles, itemStoreFile)},
    {"setCaDataKL2File", kTakesText, 18, 10, FILES(caDataFiles, kl2File)},
    {"setCaDataKeepListColumns", kTakesText, 19, 11, FILES(caDataFiles, keepListColumns)},
    {"setCaThreadPartitionByColumns", kTakesText, 20, 7, FILES(caThreadFiles, partitionByColumns)},
    {"setCaThreadLocalOrderByColumns", kTakesText, 21, 8, FILES(caThreadFiles, localOrderByColumns)},
    {"setCaDataPartitionByColumns", kTakesText, 22, 12, FILES(caDataFiles, partitionByColumns)},
    {"setCaDataLocalOrderByColumns", kTakesText, 23, 13, FILES(caDataFiles, localOrderByColumns)},
    {"setRenamedColumns", kTakesText, 24, 14, TEXT(renamedColumns)},
    {"setGridParmsFile", kTakesText, 25, 23, TEXT(gridParmsFile)},
    {"setGridWorkerNodes", kTakesInt, 26, 30, INT(gridWorkerNodes)},
    {"setSessionCEI", kTakesInt, 27, 31, INT(sessionCEI)},
    {"setSessionOutputCEI", kTakesInt, 28, 32, INT(sessionOutputCEI)},
    {"setLocale", kTakesText, 29, 25, TEXT(locale)},
    {"setLanguage", kTakesText, 30, 26, TEXT(language)},
    {"setCountry", kTakesText, 31, 27, TEXT(country)},
    {"setJobType", kTakesInt, 32, 28, INT(actionCode)},
    {"setOverwrite", "()V", 33, 35, K::Flag, offsetof(OR, overwrite), 0},
    {"setBytesPerCharacter", kTakesInt, 34, 34, INT(bytesPerCharacter)},
    {"setDatasetStorageLevel", kTakesInt, 35, 29, INT(datasetStorageLevel)},
};
#undef TEXT
#undef FILES
#undef INT
constexpr int kOlderJobSetters = 35;
// Both tables fill the same ctx->jobSetters, so this one may not have more methods than the larger
// table.
static_assert(std::size(kOlderRows) == kOlderJobSetters && kOlderJobSetters <= kJobSetters);
constexpr JobMethodTable kOlderTable = makeJobMethodTable<std::size(kOlderRows), kOlderJobSetters>(kOlderRows);

// A zero-filled record in a pool of its own with its three program files,
// allocated in the order programFiles, caThreadFiles, caDataFiles; null when
// any of it cannot be had.
template <class Record, class Files>
Record* createRecord(SparkCallContext* ctx) {
  if (!ctx) return nullptr;
  SparkExtension* ext = ctx->client;
  XQHndlp h = ext->kernel;
  XQPool* pool =
      service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, ext->journal, "XQSJZCLI Run Parameters Memory Pool");
  if (!pool) return nullptr;
  // The zero fill carries meaning: setJobArguments takes a null pointer or a 0 as a setting not
  // given, so a fresh record calls no setter until the caller fills it in.
  auto alloc = [pool](size_t bytes) { return slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, bytes, POOL_ZERO_FILL); };
  auto* record = static_cast<Record*>(alloc(sizeof(Record)));
  // The loop runs over pointers to members, so one body serves both record types. A failed
  // allocation sets `record` to null, which ends the loop and leads to the clean-up below.
  for (Files* Record::*files : {&Record::programFiles, &Record::caThreadFiles, &Record::caDataFiles}) {
    if (!record) break;
    if (!(record->*files = static_cast<Files*>(alloc(sizeof(Files))))) record = nullptr;
  }
  if (!record) {
    // Destroying the pool frees whatever had been allocated from it, including a record whose
    // program files came only in part.
    destroyObject(pool);
    return nullptr;
  }
  record->pool = pool;
  record->callContext = ctx;
  return record;
}

template <class Record>
void destroyRecord(Record* record) {
  // The pool pointer lies inside memory that the pool owns. Neither the record nor its program
  // files may be touched after this call.
  if (record && record->pool) destroyObject(record->pool);  // the record and its program files
}

template <class Record>
XQStatus submitRecord(Record* record, const JobMethodTable& table) {
  if (!record || !record->callContext) return kSparkFailed;
  SparkCallContext* ctx = record->callContext;
  // The method ids go into the context's slots and are looked up afresh for each submission, so
  // ids left by a record of the other layout are not reused.
  return submitJob(record, ctx, table, ctx->jobSetters);
}

// JNI class names use slashes. They must stay in step with the L...; forms in the create and
// dispatch signatures in submitJob.
constexpr char kJobClass[] = "com/zov/spark/jz/client/Job";
constexpr char kJobOqaClass[] = "com/zov/spark/jz/client/JobOQA";

// Nothing checks the type, so T must match the field at that offset. A row's kind decides the T
// used: Int32 on a 64-bit field would read only half of it.
template <class T>
const T& at(const void* record, size_t offset) {
  return *reinterpret_cast<const T*>(static_cast<const char*>(record) + offset);
}

// Calls a setter with a text given; true when the setter may be followed by
// the next one (no exception pending).
bool setText(JNIEnv* env, SparkCallContext* ctx, jobject job, jmethodID method, const char* text) {
  // Null means not given and skips the setter, while an empty text is still passed to Java.
  if (!text) return true;
  jstring s = sparkString(ctx, env, text);
  if (s) env->CallVoidMethod(job, method, s);
  // Freed per call because a text list may be long and local references would otherwise pile up.
  // JNI permits this call even with an exception pending.
  env->DeleteLocalRef(s);
  return !env->ExceptionCheck();
}

// The metadata bytes: their exception is reported and cleared, and the job
// goes on without them.
void setBytes(JNIEnv* env, SparkCallContext* ctx, jobject job, jmethodID method, const void* bytes, uint64_t length) {
  if (!bytes || length == 0) return;
  // Tested before the casts to jsize: a length of 3,000,000,000 would otherwise turn into
  // -1,294,967,296. The setter is then not called and nothing is reported.
  if (length > uint64_t(INT32_MAX)) return;  // beyond a Java array
  jbyteArray array = env->NewByteArray(jsize(length));
  if (array) env->SetByteArrayRegion(array, 0, jsize(length), static_cast<const jbyte*>(bytes));
  // A failed array allocation or copy shows up here as an exception, so the setter is not called
  // with a null array.
  if (!sparkReport(ctx, env)) {
    env->CallVoidMethod(job, method, array);
    sparkReport(ctx, env);
  }
  env->DeleteLocalRef(array);
}

}  // namespace


int32_t jobInt(int64_t value) {
  // A plain cast would keep only the low 32 bits: 5,000,000,000 would become 705,032,704, where
  // this gives 2,147,483,647. A value of -1 gives 0, for which setJobArguments makes no call.
  if (value > INT32_MAX) return INT32_MAX;  // a far smaller limit would cut data
  return value > 0 ? int32_t(value) : 0;
}

jmethodID getJobMethodID(SparkCallContext* ctx, JNIEnv* env, const char* name, const char* signature) {
  // submitJob makes the same test to choose between createJob and createJobOQA. The two must
  // agree, because a method id may only be used on an object of the class it was looked up in.
  const bool oqa = ctx->oqaClient != 0;
  return jniMethod(sparkModule(ctx->client), env, ctx->journal, oqa ? ctx->jobOqaClass : ctx->jobClass,
                   oqa ? kJobOqaClass : kJobClass, name, signature, false);
}

bool findJobMethods(SparkCallContext* ctx, JNIEnv* env, const JobMethodTable& table, jmethodID* slots) {
  for (int i = 0; i < table.methods; ++i) {
    const JobMethodRow& row = table.rows[table.lookUp[i]];
    // Slot i holds the method with look-up number i + 1, the place where setJobArguments reads it.
    // After a false return the remaining slots are not filled, so the setters must not be called.
    slots[i] = getJobMethodID(ctx, env, row.name, row.signature);
    if (!slots[i]) return false;
  }
  return true;
}

void setJobArguments(const void* record, JNIEnv* env, SparkCallContext* ctx, const JobMethodTable& table,
                     const jmethodID* slots) {
  jobject job = ctx->currentJob;
  for (int c = 0; c < table.calls; ++c) {
    const JobMethodRow& row = table.rows[table.callOrder[c]];
    // The slot follows the look-up number and not the row, so both setModelLibraryName rows use
    // slots[23].
    jmethodID method = slots[row.lookUp - 1];
    // Only the text kinds change `go`. For the others the exception check at the end of the loop
    // decides whether to go on.
    bool go = true;
    switch (row.kind) {
      case K::Text:
        go = setText(env, ctx, job, method, at<const char*>(record, row.field));
        break;
      // Two steps: `field` leads to the pointer to the program's files in the record, and
      // `subfield` is then an offset inside those files.
      case K::ProgramText:
        // A program without its files record has none of its setters called.
        if (const char* files = at<const char*>(record, row.field))
          go = setText(env, ctx, job, method, at<const char*>(files, row.subfield));
        break;
      // setBytes clears its own exceptions, so a failure here does not stop the setters that
      // follow, unlike one from a text.
      case K::Bytes:
        setBytes(env, ctx, job, method, at<const void*>(record, row.field), at<uint64_t>(record, row.subfield));
        break;
      case K::Int32:
        if (const int32_t v = at<int32_t>(record, row.field); v > 0) env->CallVoidMethod(job, method, jint(v));
        break;
      case K::Int64Clamped:
        if (const int32_t v = jobInt(at<int64_t>(record, row.field)); v > 0) env->CallVoidMethod(job, method, jint(v));
        break;
      case K::Flag:
        if (at<uint8_t>(record, row.field)) env->CallVoidMethod(job, method);
        break;
      // A null array counts as empty whatever its count says, and null entries are passed over:
      // "a", null, "b" with a count of 3 makes two calls.
      case K::TextList: {
        const auto* texts = at<const char* const*>(record, row.field);
        const uint64_t n = texts ? at<uint64_t>(record, row.subfield) : 0;
        for (uint64_t i = 0; go && i < n; ++i) go = setText(env, ctx, job, method, texts[i]);
        break;
      }
      // Not reached from the built tables, whose call order starts at 1 and so leaves out rows
      // with call 0.
      case K::None:
        break;
    }
    // Java forbids further calls while an exception is pending: the
    // submission's check that follows reports it.
    if (!go || env->ExceptionCheck()) return;
  }
  // The custom properties go to the SparkClient object, after every setter.
  const auto* properties = at<const char* const*>(record, offsetof(RunParameters, customProperties));
  const uint64_t count = at<uint64_t>(record, offsetof(RunParameters, customPropertyCount));
  if (count == 0 || !properties) return;
  // This method takes one text per property, unlike setCustomPropertyKV with its separate key and
  // value. Each entry is passed on as it stands.
  jmethodID set = sparkMethod(ctx, env, "setCustomProperty", kTakesText, false);
  if (!set) return;  // skipped
  for (uint64_t i = 0; i < count; ++i)
    if (!setText(env, ctx, ctx->sparkClient, set, properties[i])) return;
}

XQStatus submitJob(const void* record, SparkCallContext* ctx, const JobMethodTable& table, jmethodID* slots) {
  SparkFrame frame(ctx);
  if (!frame) return kSparkFailed;
  JNIEnv* env = frame.env();
  sparkCapture(ctx, env, JSETOUT_BEGIN, nullptr);
  const bool oqa = ctx->oqaClient != 0;
  // From here on a failure only leaves this false and does not return, so the capture begun above
  // is flushed and the job reference dropped on every path.
  bool dispatched = false;
  if (jmethodID create = sparkMethod(ctx, env, oqa ? "createJobOQA" : "createJob",
                                     oqa ? "()Lcom/zov/spark/jz/client/JobOQA;" : "()Lcom/zov/spark/jz/client/Job;",
                                     false)) {
    ctx->currentJob = env->CallObjectMethod(ctx->sparkClient, create);
    // The order matters: an exception from the creation is cleared before the look-ups, which JNI
    // does not allow with one pending, and the second check catches what they may leave.
    if (!sparkReport(ctx, env) && ctx->currentJob && findJobMethods(ctx, env, table, slots) &&
        !sparkReport(ctx, env)) {
      setJobArguments(record, env, ctx, table, slots);
      // setJobArguments returns nothing, so a pending exception is the only sign that it stopped
      // early. The job is then not dispatched with half its settings.
      if (!sparkReport(ctx, env)) {
        if (jmethodID dispatch = sparkMethod(ctx, env, oqa ? "dispatchOQA" : "dispatch",
                                             oqa ? "(Lcom/zov/spark/jz/client/JobOQA;)V"
                                                 : "(Lcom/zov/spark/jz/client/Job;)V",
                                             false)) {
          env->CallVoidMethod(ctx->sparkClient, dispatch, ctx->currentJob);
          // dispatch returns no value, so the absence of an exception is what counts as success.
          dispatched = !sparkReport(ctx, env);
        }
      }
    }
  }
  // A failed submission flushes to the journal whether or not tracing is on. The flush at the end
  // goes there only with tracing.
  if (!dispatched) sparkCapture(ctx, env, JSETOUT_FLUSH, ctx->journal);
  env->DeleteLocalRef(ctx->currentJob);
  // A local reference does not outlive its frame, so the context must not keep it after the
  // submission.
  ctx->currentJob = nullptr;
  sparkCapture(ctx, env, JSETOUT_FLUSH, ctx->traceOn ? ctx->journal : nullptr);
  return dispatched ? 0 : kSparkFailed;
}

RunParameters* xqsjzcliCreateRunParameters(SparkCallContext* ctx) {
  return createRecord<RunParameters, JobProgramFiles>(ctx);
}
void xqsjzcliDestroyRunParameters(RunParameters* record) { destroyRecord(record); }
// The record's type and its table must be paired here, since submitJob gets the record as an
// untyped pointer and could not notice a mismatch.
XQStatus xqsjzcliSubmitJob(RunParameters* record) { return submitRecord(record, kTable); }

OlderRunParameters* xqsjzcliCreateOlderRunParameters(SparkCallContext* ctx) {
  return createRecord<OlderRunParameters, OlderJobProgramFiles>(ctx);
}
void xqsjzcliDestroyOlderRunParameters(OlderRunParameters* record) { destroyRecord(record); }
XQStatus xqsjzcliSubmitOlderJob(OlderRunParameters* record) { return submitRecord(record, kOlderTable); }
