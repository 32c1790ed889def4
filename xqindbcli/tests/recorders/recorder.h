// Test-only recording modules that stand in for the adapter's back ends,
// its REST clients and its Scala generator until the real modules exist.
// They live in a folder of their own, which only the tests that want them
// search first.
//
// Every call writes one line to the kernel's default journal (journal name
// "default", status 0): the module's name, ": ", the operation and its
// arguments as "name=value" words. The tests' fixture reads them back. Kernel
// options script their answers:
//   "<MODULE>.STATUS" (number)            a back end's or the generator's status for every call;
//   "ZOVOQAREST_LIVY.FAIL_CREATE" = 1     createInstance gives no instance;
//   "ZOVOQAREST_LIVY.START_STATUS"        startSession's status;
//   "ZOVOQAREST_LIVY.DESTROY_STATUS"      destroyInstance's status (the instance is freed anyway);
//   "ZOVOQAREST_DBRIX.CLUSTER_STATE" (text) the cluster state (default "RUNNING");
//   "ZOVOQAREST_DBRIX.STATE_STATUS", ".CREATE_STATUS", ".DESTROY_STATUS".
// What they write into sessions and run parameters comes from the session's
// or the record's pool:
//   back-end runs: the metadata object's hashCode "recorded-hash",
//     functionName "recorded-function" and userName "recorded-user";
//   Livy createInstance and startSession: the remote session id "livy-<n>"
//     and state 3; destroyInstance: state 11;
//   Databricks createInstance: the context id "context-<n>" and state 3;
//     destroyInstance: state 11;
//   genImportStatements: kRecordedImports.
#pragma once

namespace recorder {

inline constexpr char kRecordedImports[] = "import zov.recorded.Imports";

inline const char* const kOptions[] = {
    "ZOVOQACLI_SPK.STATUS",           "ZOVOQACLI_S2.STATUS",           "ZOVOQACLI_XQTS.STATUS",
    "ZOVOQACLI_SCALAGEN.STATUS",      "ZOVOQAREST_LIVY.FAIL_CREATE",   "ZOVOQAREST_LIVY.START_STATUS",
    "ZOVOQAREST_LIVY.DESTROY_STATUS", "ZOVOQAREST_DBRIX.CLUSTER_STATE", "ZOVOQAREST_DBRIX.STATE_STATUS",
    "ZOVOQAREST_DBRIX.CREATE_STATUS", "ZOVOQAREST_DBRIX.DESTROY_STATUS",
};

}  // namespace recorder
