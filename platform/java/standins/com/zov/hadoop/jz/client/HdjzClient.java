package com.zov.hadoop.jz.client;

import com.zov.xq.test.DbfsRoot;
import com.zov.xq.test.TestControl;
import java.io.InputStream;
import java.io.OutputStream;
import java.util.Vector;

/**
 * Stand-in of the engine's Hadoop client: every method logs its call and
 * answers as the test control says (see TestControl).
 */
public class HdjzClient {
  /** The Databricks client's job client, whose jobs read their files from the DBFS root. */
  public HdjzClient(String first, String second) {
    TestControl.call("<init>", first, second);
    TestControl.born(this);
    onDbfs = true;
  }

  private boolean onDbfs = false;

  private HdjzClient() {
    TestControl.born(this);
  }

  public static HdjzClient createHdjzClient() {
    return TestControl.object("createHdjzClient", new HdjzClient());
  }

  // Settings
  public void setClusterId(String id) { TestControl.call("setClusterId", id); }
  public void setDatabricks() { TestControl.call("setDatabricks"); }
  public void setSynapse() { TestControl.call("setSynapse"); }
  public void setUsername(String user) { TestControl.call("setUsername", user); }
  public void setPassword(String password) { TestControl.call("setPassword", password); }
  public void setAuthToken(String token) { TestControl.call("setAuthToken", token); }
  public void setForceJZCS() { TestControl.call("setForceJZCS"); }
  public void destroyCipherInfo() { TestControl.call("destroyCipherInfo"); }

  // Configuration
  public void addConfigProperty(String name, String value) { TestControl.call("addConfigProperty", name, value); }
  public String getConfigProperty(String name) { return TestControl.text("getConfigProperty", name); }

  // Local copies
  public void copyFromLocalFile(String local, String target) { TestControl.call("copyFromLocalFile", local, target); }
  public void copyToLocalFile(String source, String local) { TestControl.call("copyToLocalFile", source, local); }

  // Files
  public boolean isExist(String path) { return TestControl.bool("isExist", path); }
  public boolean isDirectory(String path) { return TestControl.bool("isDirectory", path); }
  public boolean deleteFile(String path) { return TestControl.bool("deleteFile", path); }
  public boolean makeDirectory(String path) { return TestControl.bool("makeDirectory", path); }
  public long getFileSize(String path) { return TestControl.longValue("getFileSize", path); }
  public InputStream openFile(String path) { return TestControl.object("openFile", null, path); }
  public OutputStream createFile(String path) { return TestControl.object("createFile", null, path); }

  // Jobs
  public String getOsName() { return TestControl.text("getOsName"); }
  public String getOsArchitecture() { return TestControl.text("getOsArchitecture"); }
  // A job of the Databricks client must find the files its arguments name on
  // the DBFS root: their contents are logged.
  public void dispatch(Vector<?> arguments) {
    TestControl.call("dispatch", arguments);
    if (onDbfs) DbfsRoot.recordStaged(arguments);
  }
  public int waitForCompletion() { return TestControl.integer("waitForCompletion"); }
  public String getLastExecutionMessage() { return TestControl.text("getLastExecutionMessage"); }
  public String getTrackingURL() { return TestControl.text("getTrackingURL"); }
  public String getJobSummaryString() { return TestControl.text("getJobSummaryString"); }
  public JobSummary getJobSummary() { return TestControl.object("getJobSummary", new JobSummary()); }
  public JobSummary getJobSummary(int index) { return TestControl.object("getJobSummary", new JobSummary(), index); }

  // Metadata
  public boolean isSentryRecordServiceInstalled() { return TestControl.bool("isSentryRecordServiceInstalled"); }
  public boolean doesTableExist(String schema, String table) { return TestControl.bool("doesTableExist", schema, table); }
  public byte[] getDatasetMetadata(String path, int option) { return TestControl.bytes("getDatasetMetadata", path, option); }
  public byte[] getTableMetadata(String schema, String table) { return TestControl.bytes("getTableMetadata", schema, table); }

  // Continuous session
  public String startSparkJZCS(Vector<?> options) { return TestControl.text("startSparkJZCS", options); }
  public boolean isSparkJZCSRunning() { return TestControl.bool("isSparkJZCSRunning"); }
  public int executeScalaProgram(Vector<?> options) { return TestControl.integer("executeScalaProgram", options); }
  public void stopSparkJZCS() { TestControl.call("stopSparkJZCS"); }

  // Oozie
  public String handleHiveDelegationToken(String server, int port, String schema, String folder) {
    return TestControl.text("handleHiveDelegationToken", server, port, schema, folder);
  }
  public String handleHiveMetastoreDelegationToken(String folder) {
    return TestControl.text("handleHiveMetastoreDelegationToken", folder);
  }
  public String serializeArgumentsVectorToFile(Vector<?> arguments, String folder) {
    return TestControl.text("serializeArgumentsVectorToFile", arguments, folder);
  }

  // Engine configuration
  public void loadJZConfiguration() { TestControl.call("loadJZConfiguration"); }
  public int getVersionMajor() { return TestControl.integer("getVersionMajor"); }
  public int getVersionMinor() { return TestControl.integer("getVersionMinor"); }
  public int getVersionDelta() { return TestControl.integer("getVersionDelta"); }
  public int getVersion() { return TestControl.integer("getVersion"); }
  public String getJZHome() { return TestControl.text("getJZHome"); }
  public String getXQPath() { return TestControl.text("getXQPath"); }
  public String getXQPlaypen() { return TestControl.text("getXQPlaypen"); }
  public String getLDPreload() { return TestControl.text("getLDPreload"); }
  public String getJZClassPath() { return TestControl.text("getJZClassPath"); }
  public String getJZConfigTimestamp() { return TestControl.text("getJZConfigTimestamp"); }
  public String getVersionImplementation() { return TestControl.text("getVersionImplementation"); }
  public String getHdpVersion() { return TestControl.text("getHdpVersion"); }
}
