// The message table of group xqmjzcli (852): the texts of the client
// statuses 0x9ABFE000 + id.
#include <iterator>

#include "msg_table.h"

// X(name, text, argument types), ids 0 to 144 in order.
#define CLIENT_MESSAGES(X) \
  X(XQMSG_AUTO_INFO_ENTRY, "name: xqmjzcli, lang: en, group#:   852, Msg Cnt: 144", "") \
  X(XQSJZCLI_E_MISSINGPROGRAM, "A program must be specified.", "") \
  X(XQSJZCLI_E_EXECUTEPROGRAMERROR, "Failed to execute user provided program.", "") \
  X(XQSJZCLI_E_EXCEPTIONSTRING, "Unable to retrieve exception string.", "") \
  X(XQSJZCLI_E_CLASSNOTFOUND, "Class %U.*s was not found.", "fh*") \
  X(XQSJZCLI_E_METHODNOTFOUND, "Method %U.*s was not found in class %U.*s.", "fh*fh*") \
  X(XQSJZCLI_E_DESTROYGLOBALREFXQSJZCLIINS, "Failed to destroy global reference to an instance of %U.*s.", "fh*") \
  X(XQSJZCLI_E_DESTROYGLOBALREFXQSJZCLICLA, "Failed to destroy global reference to class %U.*s.", "fh*") \
  X(XQSJZCLI_E_GETLOCK, "Failed to get a lock to protect critical region.", "") \
  X(XQSJZCLI_E_XQSJZCLIPRIVATESTRUCT, "Failed to allocate client private data structure.", "") \
  X(XQSJZCLI_E_CREATEJVMLOCK, "Failed to create get lock during load extension.", "") \
  X(XQSJZCLI_E_CREATEJVM, "Failed to get created Java Virtual Machine with error code %u.", "i") \
  X(XQSJZCLI_E_ZOVJARROOTNOTSET, "Environment variable ZOV_JAR_ROOT or ZOVROOT is not set.", "") \
  X(XQSJZCLI_E_EMBEDDEDJVM, "Failed to create a Java Virtual Machine.", "") \
  X(XQSJZCLI_E_SETJREOPTIONSNAMESPACE, "Failed to set JREOPTIONS to XQ namespace.", "") \
  X(XQSJZCLI_E_XQSJZCLICLASSGLOBALREF, "Failed to create a global reference of class %U.*s.", "fh*") \
  X(XQSJZCLI_E_DETACHTHREAD, "Failed to detached current thread.", "") \
  X(XQSJZCLI_E_ATTACHTHREAD, "Failed to attached current thread.", "") \
  X(XQSJZCLI_E_LOCALREFCLASSLOADER, "Failed to get local reference of a class loader associated with current thread.", "") \
  X(XQSJZCLI_E_GLOBALREFCLASSLOADER, "Failed to create a global reference of class loader associated with current thread.", "") \
  X(XQSJZCLI_E_CREATECALLCONTEXT, "Failed to create ZOV Jezo Engine client call context.", "") \
  X(XQSJZCLI_E_NOMEM_POOL, "Failed to create client memory pool.", "") \
  X(XQSJZCLI_E_NOMEM_CLASSPATH, "Failed to allocate memory to store class path.", "") \
  X(XQSJZCLI_E_NOMEM_JREOPTIONS, "Failed to allocate memory to store JREOPTIONS.", "") \
  X(XQSJZCLI_E_INITIXQJNI, "Failed to initialize XQJNI extension.", "") \
  X(XQSJZCLI_E_LOADXQJNI, "Failed to load XQJNI extension.", "") \
  X(XQSJZCLI_E_XQEHDMDIMPORT, "Failed to import HDMD XML representation into XQEHDMD object.", "") \
  X(XQSJZCLI_E_XQEHDMDGETXML, "Failed to get HDMD XML representation from XQEHDMD object.", "") \
  X(XQSJZCLI_E_CREATERESOURCETRACKER, "Failed to create a resource tracker.", "") \
  X(XQSJZCLI_W_PICKLISTNOTLOADED, "Unable to load pick list %U.*s. You can recover from this situation by adding the required JAR files to the class path.", "fh*") \
  X(XQSJZCLI_E_AUGMENT_PROPERTIES_ARRAY, "Failed to augment ZOV Jezo Engine configuration properties array.", "") \
  X(XQSJZCLI_E_CREATE_OOZIE_ACTION_RUN, "Failed to dispatch Jezo Engine through Oozie Java Action Workflow.", "") \
  X(XQSJZCLI_E_BUILD_OOZIE_JAVA_COMMAND, "Failed to build Java Action command line.", "") \
  X(XQSJZCLI_E_PASSWORD_ENCODING, "Unable to encode user's password.", "") \
  X(XQSJZCLI_I_JZ_JOB_TRACKING_URL, "ZOV Jezo Engine job tracking URL: %U.*s", "fh*") \
  X(XQSJZCLI_E_JZ_JOB_TRACKING_URL, "Unable to retrieve the ZOV Jezo Engine job tracking URL.", "") \
  X(XQSJZCLI_E_DATASETNOTFOUND, "Metadata for Spark dataset was not found.", "") \
  X(XQSJZCLI_E_CALLGETDATASETMETADATA, "Unable to call into get Spark dataset metadata due to a Java exception.", "") \
  X(XQSJZCLI_E_XQEHDMDCREATE, "Unable to create HDMD object to hold table metadata.", "") \
  X(XQSJZCLI_E_CREATECLIENTCONTEXT, "Failed to create Jezo Engine client call context.", "") \
  X(XQSJZCLI_E_CREATECLIENTRUNPARMS, "Failed to create Jezo Engine client run parameters.", "") \
  X(XQSJZCLI_E_DISPATCHFAILURE, "Failed to dispatch ZOV Jezo Engine job.", "") \
  X(XQSJZCLI_E_JOBEXECUTIONFAILURE, "ZOV Jezo Engine job ended unsuccessfully.", "") \
  X(XQSJZCLI_E_TRACKINGURLFAILURE, "Failed to retrieve ZOV Jezo Engine job tracking URL.", "") \
  X(XQSJZCLI_E_JOBSUMMARYFAILURE, "Failed to retrieve ZOV Jezo Engine job summary.", "") \
  X(XQSJZCLI_I_TRACKINGURL, "ZOV Jezo Engine tracking URL: %U.*s", "fh*") \
  X(XQSJZCLI_I_JOBSUMMARY, "Job Summary:", "") \
  X(XQSJZCLI_I_JOBSUMMARY_JOBSTATUS, "Job Status ......: %U.*s", "fh*") \
  X(XQSJZCLI_I_JOBSUMMARY_JOBID, "Job ID ..........: %U.*s", "fh*") \
  X(XQSJZCLI_I_JOBSUMMARY_JOBNAME, "Job Name ........: %U.*s", "fh*") \
  X(XQSJZCLI_I_JOBSUMMARY_TRACKING, "Tracking URL ....: %U.*s", "fh*") \
  X(XQSJZCLI_I_JOBSUMMARY_FAILUREINFO, "Failure Info ....: %U.*s", "fh*") \
  X(XQSJZCLI_I_JOBSUMMARY_FILESPLITS, "File splits..... : %d", "i") \
  X(XQSJZCLI_I_JOBSUMMARY_INPUTRECORDS, "Input records ...: %d", "i") \
  X(XQSJZCLI_I_JOBSUMMARY_INPUTBYTES, "Input bytes .....: %d", "i") \
  X(XQSJZCLI_I_JOBSUMMARY_OUTPUTRECORDS, "Output records ..: %d", "i") \
  X(XQSJZCLI_I_JOBSUMMARY_OUTPUTBYTES, "Output bytes ....: %d", "i") \
  X(XQSJZCLI_I_JOBSUMMARY_TRANSCODEERRORS, "Transcode errors : %d", "i") \
  X(XQSJZCLI_I_JOBSUMMARY_TRUNCATIONS, "Truncations .....: %d", "i") \
  X(XQSJZCLI_I_JOBSUMMARY_MAPPROGRESS, "Map Progress ....: %f%%", "d") \
  X(XQSJZCLI_I_JOBSUMMARY_REDUCEPROGRESS, "Reduce Progress .: %f%%", "d") \
  X(XQSJZCLI_E_INVALID_OUTPUTFILEFORMAT, "Invalid output file format. Supported formats are: parquet, json, orc, text, csv.", "") \
  X(XQSJZCLI_E_LOADIDENTEXTENSION, "Failed to load identity service extension.", "") \
  X(XQSJZCLI_E_DBCONN_ERROR, "Failed to get database connection. Error:[%d][%hs]", "ih") \
  X(XQSJZCLI_E_DBCONN_HANDLE_ERROR, "Failed to allocate database handle.", "") \
  X(XQSJZCLI_E_RUNMODEL_RESULTSET_ERROR, "Failed to fetch result set from run model.", "") \
  X(XQSJZCLI_E_SQL_EXECUTION_ERROR, "SQL execution failed:[%d][%hs]", "ih") \
  X(XQSJZCLI_I_EXECUTE_IN_ZOVJZ, "The ZOV Jezo Engine is being used for this operation.", "") \
  X(XQSJZCLI_E_NOT_A_MODEL_TABLE, "Table %hs.%hs does not appear to be a model table.", "hh") \
  X(XQSJZCLI_E_MODEL_NOT_FOUND, "Model %hs was not found in model table %hs.%hs.", "hhh") \
  X(XQSJZCLI_I_AUTOMATICSESSION, "A continuous session with the ZOV Jezo Engine for Spark does not exist or has timed out. A continuous session is automatically starting with default Spark properties.", "") \
  X(XQSJZCLI_E_FIFO_MAKE, "Failed to create FIFO file.", "") \
  X(XQSJZCLI_E_FIFO_OPEN, "Failed to open FIFO file.", "") \
  X(XQSJZCLI_E_START_PUBMOD_THREAD, "Failed to start publishing model thread in the Java layer.", "") \
  X(XQSJZCLI_E_FIFO_WRITE, "Failed to write to FIFO file.", "") \
  X(XQSJZCLI_E_START_PUBMOD_WAIT, "Model publisher ended with an exception.", "") \
  X(XQSJZCLI_E_DROP_LIBRARY_ERROR, "Failed to drop library table.", "") \
  X(XQSJZCLI_E_INVALID_VENDOR, "Specified vendor is not supported.", "") \
  X(XQSJZCLI_E_FAILED_LOAD_META_EXTENSION, "Failed to load metadata extension.", "") \
  X(XQSJZCLI_E_STRING_TO_LONG_CONVERTION, "Failed to convert string to long. errno=%d.", "i") \
  X(XQSJZCLI_E_ACTION_RESPONSE_BLOB_LEN_ERROR, "Failed to load action response. The data length does not match the response blob length.", "") \
  X(XQSJZCLI_E_UNSUPPORTED_SERVICE_TYPE, "Specified service type is not supported.", "") \
  X(XQSJZCLI_E_UNSUPPORTED_PLATFORM, "Specified target platform is not supported.", "") \
  X(XQSJZCLI_I_CLIENT_VERSION, "ZOV Jezo Engine client interface version: %U.*s.", "fh*") \
  X(XQSJZCLI_I_SESSION_STARTED, "Session with the ZOV Jezo Engine successfully started.", "") \
  X(XQSJZCLI_I_SESSION_STOPPED, "Session with the ZOV Jezo Engine successfully stopped.", "") \
  X(XQSJZCLI_W_SESSION_ALREADY_STARTED, "Session with the ZOV Jezo Engine is already started.", "") \
  X(XQSJZCLI_W_SESSION_ALREADY_STOPPED, "There is no active session with the ZOV Jezo Engine.", "") \
  X(XQSJZCLI_I_DATASTEP_SUCCEEDED, "DATA Step execution inside the database succeeded.", "") \
  X(XQSJZCLI_E_CLUSTER_NOT_RUNNING, "The cluster is not in a running state. Current state:[%s]", "s") \
  X(XQSJZCLI_E_EXECUTION_FAILED, "ZOV/JZ error message: [%U.*s]", "fh*") \
  X(XQSJZCLI_E_EXECUTION_FAILED_CAUSE, "Cause: [%U.*s]", "fh*") \
  X(XQSJZCLI_I_EXECUTION_RESULT_DATA, "Execution result data:[%U.*s]", "fh*") \
  X(XQSJZCLI_E_SCALA_MULTI_STATEMENT, "Only one statement can be provided in the INPUTSCALACODE and OUTPUTSCALACODE parameters. Please check your syntax and try again.", "") \
  X(XQSJZCLI_I_PRINT_SCALA_CODE, "Scala code generated for this statement: [%U.*s]", "fh*") \
  X(XQSJZCLI_E_MODELTABLE_EXISTS, "The specified MODELTABLENAME already exists in the database.", "") \
  X(XQSJZCLI_E_XQTS_CONNECT_SUCCESS, "Successful connection made to external database.", "") \
  X(XQSJZCLI_E_XQTS_CONNECT_FAILED, "Unable to connect to database: host=[%U.*s] user=[%U.*s] database=[%U.*s]", "fh*fh*fh*") \
  X(XQSJZCLI_E_FAILED_TO_PUBLISH_MODEL, "Model '%U.*s' was not able to be published for an undetermined reason. Check the server logs for more information.", "fh*") \
  X(XQSJZCLI_E_CONFIG_MISSING_VALUE, "The provided config has a key with a blank value", "") \
  X(XQSJZCLI_E_CONFIG_MISSING_KEY, "The provided config has a value with a blank key", "") \
  X(XQSJZCLI_E_CONFIG_INVALID_OPTION, "The provided config has a malformed entry (missing '=')", "") \
  X(XQSJZCLI_E_SESSION_INVALID_STATE, "Session entered invalid state: %U.*s.", "fh*") \
  X(XQSJZCLI_I_TERMINATING_LIVY, "Session started, but failed to initialize due to errors. Stopping Malformed Session.", "") \
  X(XQSJZCLI_E_LIVY_INSTANCE_FAILED, "Failed to create Livy Session Instance.", "") \
  X(XQSJZCLI_E_HEARTBEAT_EXISTING, "A Session Heartbeat is already running, cannot start another.", "") \
  X(XQSJZCLI_E_HEARTBEAT_EVENTS_FAILED, "Failed to initialize Heartbeat thread events.", "") \
  X(XQSJZCLI_E_HEARTBEAT_THREAD_FAILED, "Failed to initialize Heartbeat thread.", "") \
  X(XQSJZCLI_W_HEARTBEAT_SESSION_LOST, "The Session Heartbeat failed to refresh the session. Session Heartbeat will terminate.", "") \
  X(XQSJZCLI_W_HEARTBEAT_SESSION_TIMEOUT, "The Session Heartbeat has exceeded the idle time of %d seconds. Terminating Session.", "i") \
  X(XQSJZCLI_E_HEARTBEAT_SESSION_TERM_FAIL, "Session Heartbeat failed to terminate the session.", "") \
  X(XQSJZCLI_E_HEARTBEAT_HANDLER_PUSH_FAIL, "Session Heartbeat failed to push exception handler.", "") \
  X(XQSJZCLI_E_HEARTBEAT_HANDLER_EXCEPTION, "Session Heartbeat encountered a fatal exception.", "") \
  X(XQSJZCLI_E_AZURE_SCOPE_MISSING, "Scope must be set.", "") \
  X(XQSJZCLI_E_AZURE_TENANT_REQUIRED, "The AZURETENANTID= System option must be set when running against the current platform.", "") \
  X(XQSJZCLI_E_SESSION_START_UNSUPPORTED, "The START SESSION statement is not supported on the specified platform.", "") \
  X(XQSJZCLI_E_SESSION_STOP_UNSUPPORTED, "The STOP SESSION statement is not supported on the specified platform.", "") \
  X(XQSJZCLI_E_INVALID_TABLE_NAME, "The specified table name [%U.*s] is invalid. Please verify the format and ensure it meets naming requirements.", "fh*") \
  X(XQSJZCLI_E_MISSING_DATABASE_NAME, "The database name could not be determined from the provided table name. Please ensure the table name includes a valid database reference.", "") \
  X(XQSJZCLI_E_MISSING_SCHEMA_NAME, "The schema name could not be determined from the provided table name. Please ensure the table name includes a valid schema reference.", "") \
  X(XQSJZCLI_E_CAUSED_BY, "Fatal exception occurred. Caused by: %s", "s") \
  X(XQSJZCLI_E_SESSION_STARTUP_ERROR, "Unable to start a session with the ZOV Jezo Engine.", "") \
  X(XQSJZCLI_E_TIMER_CREATE_ERROR, "Unable to create a session timer instance.", "") \
  X(XQSJZCLI_E_LOAD_DBRIX_EXTENSION, "Unable to Databricks REST client extension.", "") \
  X(XQSJZCLI_E_LOAD_LIVY_EXTENSION, "Unable to Livy REST client extension.", "") \
  X(XQSJZCLI_E_MORPH_XQ, "Unable to morph XQ thread.", "") \
  X(XQSJZCLI_E_NO_SESSION_FOUND, "No active session found for the current platform. A session may not have been started.", "") \
  X(XQSJZCLI_E_LOAD_EXTENSION, "Unable to load XQ extension %hs.", "h") \
  X(XQSJZCLI_E_LOAD_PLATFORM_EXTENSION, "Failed to load the platform-specific XQ extension.", "") \
  X(XQSJZCLI_E_SCALA_CODE_GEN, "Failed to create Scala code required for session startup.", "") \
  X(XQOQACLI_E_HTTP_ERROR_NO_RESPONSE, "HTTP Error [%d] No HTTP response body was provided in the server's reply.", "i") \
  X(XQOQACLI_E_HTTP_ERROR_MESSAGE, "HTTP Error [%d] %U.*s", "ifh*") \
  X(XQOQACLI_E_HTTP_ERROR_AZURE_TOKEN, "Unable to retrieve Azure access token.", "") \
  X(XQOQACLI_E_HTTP_BAD_REQUEST, "Unable to process the request due to an unexpected HTTP status code.", "") \
  X(XQOQACLI_E_HTTP_BAD_STATE_MISSING, "The HTTP response does not contain the expected session state field.", "") \
  X(XQSJZCLI_W_SESSION_RESTARTED, "A new session has been automatically started to continue processing.", "") \
  X(XQSJZCLI_E_SESSION_KILLED, "The session with the ZOV Jezo Engine has been terminated and cannot be restarted at this time.", "") \
  X(XQSJZCLI_W_EXECUTE_REATTEMPT, "Another attempt to run the program will be made.", "") \
  X(XQSJZCLI_E_START_TIMEOUT, "The session with the ZOV Jezo Engine could not be started because the operation timed out.", "") \
  X(XQSJZCLI_I_TRACKING_URL, "Session tracking URL: %hs", "h") \
  X(XQSJZCLI_W_SESSION_NO_RESTART, "No further attempts to execute the program will be made because auto-restart is not enabled.", "") \
  X(XQSJZCLI_E_INVALID_INPUT_SCALA_CODE, "The provided Scala code is invalid or contains syntax errors. You can only reference a valid table statement or a select statement.", "") \
  X(XQSJZCLI_E_AUTHDOMAIN_CRED_ERROR, "Failed to retrieve user credentials from authentication domain.", "") \
  X(XQSJZCLI_E_MODEL_PUBLISH_ERROR, "Failed to publish model to database.", "") \
  X(XQSJZCLI_E_MODEL_TABLE_MISMATCH, "Table %hs does not appear to be a model table.", "h") \

namespace {

// The first row spans ids 0 to 144, the same ids the message list fills in order, so its upper
// bound has to move with the list. A message appended at the end takes id 145 and needs 145 here,
// 146 in the static_assert below and a new count in the text of entry 0. The second row closes the
// array with -1 as its last value; no list entry has its id. Keep it last when adding a range.
const XQMsgRange XQMsgRanges[] = {{0, 144, 0}, {2049, 2049, -1}};
// The four arrays from here on expand the same list, each with a different X, so one index picks
// the text, argument types and name of the same message. Position in the list is the id:
// XQSJZCLI_E_MISSINGPROGRAM is the second row, hence id 1 and status 0x9ABFE001. Inserting or
// removing a row in the middle renumbers every later status, so new messages belong at the end.
// The list's last row also ends in a backslash, and the blank line after it is what closes the
// macro; without it the namespace line would become part of the list.
const XQChar* const XQMessages[] = {CLIENT_MESSAGES(XQMSG_XQTEXT)};
// The same texts again as narrow char strings, for the slot beside the XQChar texts in kTables.
// Because both come from one list, editing a text there changes both forms together and they can't
// drift apart.
const char* const XQMessages_u8[] = {CLIENT_MESSAGES(XQMSG_U8TEXT)};
// One type string per message, describing the arguments its text consumes from left to right. In
// this list %d and %u go with "i", %f with "d", %s with "s", %hs with "h" and %U.*s with "fh*",
// while %% takes no argument. Id 131, "HTTP Error [%d] %U.*s", therefore has "ifh*", and id 5 with
// two %U.*s has "fh*fh*". The compiler doesn't compare the two columns, so a changed placeholder
// needs its type string changed in the same edit, in the same order.
const char* const VarArgTypes[] = {CLIENT_MESSAGES(XQMSG_TYPES)};
// The symbolic names as strings, in id order: index 4 gives the name of the class-not-found
// message. Renaming an entry in the list changes the string stored here as well, which matters to
// anything that searches or logs by name.
const char* const XQMsgNames[] = {CLIENT_MESSAGES(XQMSG_NAME)};
// 145 is 144 messages plus entry 0, the information row that the "Msg Cnt: 144" text leaves out of
// its count. The check stops the build when a row is added or dropped without the numbers being
// revisited. It sees the count alone: two swapped rows still pass, although their ids have changed
// places. The range above is not part of the check and must be kept equal to the size minus one by
// hand.
static_assert(std::size(XQMessages) == 145 && std::size(XQMsgNames) == 145);

// The alternate sets: one range holding entry 0, which has no text.
const XQMsgRange XQMsgRanges_alt[] = {{0, 0, 0}, {2049, 2049, -1}};
// A single empty type string, since entry 0 takes no arguments. All four alternate sets share it,
// along with the alternate ranges, so a set that gains messages of its own needs its own copy of
// both first; otherwise the other three would claim ids they have no entries for.
const char* const VarArgTypes_alt[] = {""};
// The array has one element, a null pointer rather than an empty string, so that index 0 stays
// inside the array while still telling a reader that the entry has no text. An array can't be
// declared with no elements, which is why the placeholder must stay.
const char* const XQMessages_mla[] = {nullptr};
// Kept as a separate array although its content equals the one above, so that texts can be added
// for this set without touching the others.
const char* const XQMessages_python[] = {nullptr};
// The array's length must match the alternate range: ids 0 to 0 means exactly one element.
const char* const XQMessages_julia[] = {nullptr};
// As with the other three, a text put here in place of the null needs a matching type string if it
// takes arguments.
const char* const XQMessages_r[] = {nullptr};
// Members are filled by position, in the same order as the first braces of kTables: ranges, XQChar
// texts, narrow texts, argument types, names. An alternate set thus has narrow texts and no XQChar
// texts or names. A null in the second or fifth place means the whole array is absent, unlike the
// null inside XQMessages_mla, which marks one entry without text. Code that reads a set has to
// tell these two cases apart.
const XQMsgTables kMla{XQMsgRanges_alt, nullptr, XQMessages_mla, VarArgTypes_alt, nullptr};
// Differs from the set above in its text array alone; ranges and types are the shared ones.
const XQMsgTables kPython{XQMsgRanges_alt, nullptr, XQMessages_python, VarArgTypes_alt, nullptr};
// The text array goes in the third place. The second place takes XQChar texts, so the two nulls
// around the text array are not interchangeable with it.
const XQMsgTables kJulia{XQMsgRanges_alt, nullptr, XQMessages_julia, VarArgTypes_alt, nullptr};
// The last of the four. Each set must be defined ahead of kTables, which takes its address.
const XQMsgTables kR{XQMsgRanges_alt, nullptr, XQMessages_r, VarArgTypes_alt, nullptr};

// The name is spelled out character by character with its own 0 at the end, because a brace list,
// unlike a string literal, adds no terminator. Dropping the 0 would let a reader of the name run
// past the array. The eight characters repeat the name given in the text of entry 0, so a rename
// has to change both.
const XQChar kGroupName[] = {'x', 'q', 'm', 'j', 'z', 'c', 'l', 'i', 0};

// Everything the module hands out hangs from this one object: the main set, the four alternate
// sets, the group number and the group name. The alternates are told apart by position, in the
// order mla, python, julia, r; since they all have the same type, swapping two would still compile
// and would deliver the wrong set. The number 852 also stands in the text of entry 0 and must
// agree with it. The object and all it points to are constant and have static storage, so they can
// be shared by any number of handles.
const XQMsgModuleTables kTables{
    {XQMsgRanges, XQMessages, XQMessages_u8, VarArgTypes, XQMsgNames},
    {&kMla, &kPython, &kJulia, &kR},
    852,
    kGroupName,
};

}  // namespace

// The module's one external symbol; the rest sits in an unnamed namespace, so other message
// modules can reuse names such as kTables without clashing. C linkage keeps the exported name free
// of C++ mangling, so it can be looked up as plain "clientmsgs_en". Renaming the function breaks
// any lookup by that name, without a compile error.
extern "C" XQ_EXPORT XQ_EXT_S* clientmsgs_en(XQHndlp parent, XQJnl* jnl) {
  // Passes parent and jnl on untouched and returns the result as it comes, so a failure to open is
  // for the caller to detect. The address of kTables stays valid for as long as the module is
  // loaded, however long the opened handle keeps it; neither it nor its texts may be used after
  // the module is unloaded.
  return xqdata::openMessageTable(parent, jnl, &kTables);
}
