package com.zov.spark.jz.client;

import com.zov.xq.test.TestControl;

/**
 * Stand-in of the engine's Spark client: every method logs its call and
 * answers as the test control says (see TestControl). The continuous
 * session is a flag: startSparkJZ sets it and stopSparkJZ clears it, and
 * isJZStarted reports it unless an answer is set.
 */
public class SparkClient {
  private static volatile boolean started = false;

  private SparkClient() {
    TestControl.born(this);
  }

  public static SparkClient create() {
    return TestControl.object("create", new SparkClient());
  }

  // Settings
  public void setTraceOn() { TestControl.call("setTraceOn"); }
  public void setDatabricks() { TestControl.call("setDatabricks"); }
  public void resetDatabricks() { TestControl.call("resetDatabricks"); }
  public void setSynapse() { TestControl.call("setSynapse"); }
  public void resetSynapse() { TestControl.call("resetSynapse"); }
  public void setSparkOQA() { TestControl.call("setSparkOQA"); }
  public void resetSparkOQA() { TestControl.call("resetSparkOQA"); }
  public void setTargetPlatform(int platform) { TestControl.call("setTargetPlatform", platform); }
  public void setClusterId(String id) { TestControl.call("setClusterId", id); }
  public void setJobManagementURL(String url) { TestControl.call("setJobManagementURL", url); }
  public void setTenantId(String id) { TestControl.call("setTenantId", id); }
  public void setDbConnString(String text) { TestControl.call("setDbConnString", text); }
  public void setUserPrincipal(String principal) { TestControl.call("setUserPrincipal", principal); }
  public void setAuthenticationType(String type) { TestControl.call("setAuthenticationType", type); }
  public void setAuthenticationScope(String scope) { TestControl.call("setAuthenticationScope", scope); }
  public void setUsername(String user) { TestControl.call("setUsername", user); }
  public void setPassword(String password) { TestControl.call("setPassword", password); }
  public void setAuthToken(String token) { TestControl.call("setAuthToken", token); }
  public void destroyCiphers() { TestControl.call("destroyCiphers"); }

  // Jobs and metadata
  public static byte[] getDatasetMetadata(String path, int option) {
    return TestControl.bytes("getDatasetMetadata", path, option);
  }
  public void setCustomPropertyKV(String key, String value) { TestControl.call("setCustomPropertyKV", key, value); }
  public String getTrackingURL() { return TestControl.text("getTrackingURL"); }
  public boolean waitForCompletion() { return TestControl.bool("waitForCompletion"); }
  public static String getLastExecutionMessage() { return TestControl.text("getLastExecutionMessage"); }

  // Continuous session
  public void setSparkDriverCores(int value) { TestControl.call("setSparkDriverCores", value); }
  public void setSparkDriverMemory(int value) { TestControl.call("setSparkDriverMemory", value); }
  public void setSparkExecutorCores(int value) { TestControl.call("setSparkExecutorCores", value); }
  public void setSparkExecutorMemory(int value) { TestControl.call("setSparkExecutorMemory", value); }
  public void setSparkExecutorInstances(int value) { TestControl.call("setSparkExecutorInstances", value); }
  public void setSparkCoresPerTask(int value) { TestControl.call("setSparkCoresPerTask", value); }
  public void setJZCSTimeout(int value) { TestControl.call("setJZCSTimeout", value); }
  public void setCustomProperty(String property) { TestControl.call("setCustomProperty", property); }

  public String startSparkJZ() {
    String text = TestControl.text("startSparkJZ");
    started = true;
    return text;
  }

  public void stopSparkJZ() {
    TestControl.call("stopSparkJZ");
    started = false;
  }

  public static boolean isJZStarted() { return TestControl.flag("isJZStarted", started); }

  public int executeProgram(String program, String language) {
    return TestControl.integer("executeProgram", program, language);
  }
  public int executeProgramFile(String path, String language) {
    return TestControl.integer("executeProgramFile", path, language);
  }
  public static String getVersion() { return TestControl.text("getVersion"); }

  // Jobs: dispatch logs the class of the job it was given.
  public Job createJob() { return TestControl.object("createJob", new Job()); }
  public JobOQA createJobOQA() { return TestControl.object("createJobOQA", new JobOQA()); }
  public void dispatch(Job job) { TestControl.call("dispatch", className(job)); }
  public void dispatchOQA(JobOQA job) { TestControl.call("dispatchOQA", className(job)); }

  // The folder of the publishers' pipes: the VM's temporary folder unless a
  // text (or null) is set.
  public String getJavaTempDir() {
    return TestControl.textOr("getJavaTempDir", System.getProperty("java.io.tmpdir"));
  }

  private static String className(Object o) { return o == null ? "null" : o.getClass().getSimpleName(); }
}
