package com.zov.hadoop.jz.client;

import com.zov.xq.test.DbfsRoot;
import com.zov.xq.test.HdfsRoot;
import com.zov.xq.test.TestControl;
import java.io.InputStream;
import java.io.OutputStream;
import java.util.HashMap;
import java.util.Map;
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
  public void setDatabricks() {
    TestControl.call("setDatabricks");
    databricksFiles = true;
  }
  public void setSynapse() { TestControl.call("setSynapse"); }
  public void setUsername(String user) { TestControl.call("setUsername", user); }
  public void setPassword(String password) { TestControl.call("setPassword", password); }
  public void setAuthToken(String token) { TestControl.call("setAuthToken", token); }
  public void setForceJZCS() { TestControl.call("setForceJZCS"); }
  public void destroyCipherInfo() { TestControl.call("destroyCipherInfo"); }

  // Configuration: the client's own properties; a value set for the method
  // answers first.
  private final Map<String, String> properties = new HashMap<>();
  public void addConfigProperty(String name, String value) {
    TestControl.call("addConfigProperty", name, value);
    synchronized (properties) { properties.put(name, value); }
  }
  public String getConfigProperty(String name) {
    String set = TestControl.text("getConfigProperty", name);
    if (set != null) return set;
    synchronized (properties) { return properties.get(name); }
  }

  // Local copies: copyFromLocalFile takes the local source first and the
  // cluster target second; copyToLocalFile the cluster source first and the
  // local target second.
  public void copyFromLocalFile(String local, String target) { files().copyFromLocalFile(local, target); }
  public void copyToLocalFile(String source, String local) { files().copyToLocalFile(source, local); }

  // Files, under the cluster's root (the DBFS root after setDatabricks).
  private boolean databricksFiles = false;
  private HdfsRoot files() { return HdfsRoot.of(databricksFiles); }
  public boolean isExist(String path) { return files().isExist(path); }
  public boolean isDirectory(String path) { return files().isDirectory(path); }
  public boolean deleteFile(String path) { return files().deleteFile(path); }
  public boolean makeDirectory(String path) { return files().makeDirectory(path); }
  public long getFileSize(String path) { return files().getFileSize(path); }
  public InputStream openFile(String path) { return files().openFile(path); }
  public OutputStream createFile(String path) { return files().createFile(path); }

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
