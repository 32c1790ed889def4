package com.zov.hadoop.jz.client;

import com.zov.xq.test.TestControl;

/**
 * Stand-in of the engine's DBFS and Databricks client: every method logs its
 * call and answers as the test control says. Its methods are logged as
 * "DbfsClient.name".
 */
public class DbfsClient {
  public DbfsClient(String restUrl, String token, String third) {
    TestControl.call("DbfsClient.<init>", restUrl, token, third);
  }

  public boolean deleteFile(String path) { return TestControl.bool("DbfsClient.deleteFile", path); }
  public boolean isExist(String path) { return TestControl.bool("DbfsClient.isExist", path); }
  public boolean makeDirectory(String path) { return TestControl.bool("DbfsClient.makeDirectory", path); }
  public boolean isDirectory(String path) { return TestControl.bool("DbfsClient.isDirectory", path); }
  public int getFileSize(String path) { return TestControl.integer("DbfsClient.getFileSize", path); }
  public void copyFileFromLocal(String local, String target) { TestControl.call("DbfsClient.copyFileFromLocal", local, target); }
  public void copyFileToLocal(String source, String local) { TestControl.call("DbfsClient.copyFileToLocal", source, local); }
  public void setConfigProperty(String name, String value) { TestControl.call("DbfsClient.setConfigProperty", name, value); }
  public String getConfigProperty(String name) { return TestControl.text("DbfsClient.getConfigProperty", name); }
  public long openFile(String path, boolean overwrite) { return TestControl.longValue("DbfsClient.openFile", path, overwrite); }
  public void writeBlockToFile(long handle, byte[] block) { TestControl.call("DbfsClient.writeBlockToFile", handle, block); }
  public void closeStream(long handle) { TestControl.call("DbfsClient.closeStream", handle); }
  public String getSparkVersion() { return TestControl.text("DbfsClient.getSparkVersion"); }
}
