package com.zov.hadoop.jz.client;

import com.zov.xq.test.DbfsRoot;
import com.zov.xq.test.TestControl;
import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.util.HashMap;
import java.util.Map;

/**
 * Stand-in of the engine's DBFS and Databricks client, working on the local
 * DBFS root (DbfsRoot). Every method logs its call as "DbfsClient.name" and
 * answers as the test control says; without an answer set it does the work
 * on the root. The copies take the local file first and the DBFS path second
 * (copyFileFromLocal), and the DBFS path first and the local file second
 * (copyFileToLocal).
 */
public class DbfsClient {
  private final Map<String, String> properties = new HashMap<>();

  public DbfsClient(String restUrl, String token, String third) {
    TestControl.call("DbfsClient.<init>", restUrl, token, third);
    TestControl.born(this);
  }

  public boolean deleteFile(String path) {
    Object a = TestControl.answer("DbfsClient.deleteFile", path);
    return a != null ? TestControl.asBool(a) : io(() -> DbfsRoot.delete(path));
  }
  public boolean isExist(String path) {
    Object a = TestControl.answer("DbfsClient.isExist", path);
    return a != null ? TestControl.asBool(a) : Files.exists(DbfsRoot.resolve(path), LinkOption.NOFOLLOW_LINKS);
  }
  public boolean makeDirectory(String path) {
    Object a = TestControl.answer("DbfsClient.makeDirectory", path);
    return a != null ? TestControl.asBool(a) : io(() -> Files.isDirectory(Files.createDirectories(DbfsRoot.resolve(path))));
  }
  public boolean isDirectory(String path) {
    Object a = TestControl.answer("DbfsClient.isDirectory", path);
    return a != null ? TestControl.asBool(a) : Files.isDirectory(DbfsRoot.resolve(path), LinkOption.NOFOLLOW_LINKS);
  }
  public int getFileSize(String path) {
    Object a = TestControl.answer("DbfsClient.getFileSize", path);
    return a != null ? TestControl.asInt(a) : io(() -> Math.toIntExact(Files.size(DbfsRoot.resolve(path))));
  }
  public void copyFileFromLocal(String local, String target) {
    if (TestControl.answer("DbfsClient.copyFileFromLocal", local, target) == null)
      io(() -> copy(Paths.get(local), DbfsRoot.resolve(target)));
  }
  public void copyFileToLocal(String source, String local) {
    if (TestControl.answer("DbfsClient.copyFileToLocal", source, local) == null)
      io(() -> copy(DbfsRoot.resolve(source), Paths.get(local)));
  }
  public void setConfigProperty(String name, String value) {
    if (TestControl.answer("DbfsClient.setConfigProperty", name, value) == null) properties.put(name, value);
  }
  public String getConfigProperty(String name) {
    Object a = TestControl.answer("DbfsClient.getConfigProperty", name);
    return a != null ? TestControl.asText(a) : properties.get(name);
  }
  public long openFile(String path, boolean overwrite) {
    Object a = TestControl.answer("DbfsClient.openFile", path, overwrite);
    return a != null ? TestControl.asLong(a) : io(() -> DbfsRoot.open(path, overwrite));
  }
  public void writeBlockToFile(long handle, byte[] block) {
    if (TestControl.answer("DbfsClient.writeBlockToFile", handle, block) == null) act(() -> DbfsRoot.write(handle, block));
  }
  public void closeStream(long handle) {
    if (TestControl.answer("DbfsClient.closeStream", handle) == null) act(() -> DbfsRoot.close(handle));
  }
  public String getSparkVersion() {
    Object a = TestControl.answer("DbfsClient.getSparkVersion");
    return a != null ? TestControl.asText(a) : "3.5.0";
  }

  private static boolean copy(Path from, Path to) throws IOException {
    if (to.getParent() != null) Files.createDirectories(to.getParent());
    Files.copy(from, to, StandardCopyOption.REPLACE_EXISTING);
    return true;
  }

  private interface Work<T> {
    T run() throws IOException;
  }

  private interface VoidWork {
    void run() throws IOException;
  }

  private static <T> T io(Work<T> work) {
    try {
      return work.run();
    } catch (IOException e) {
      throw new UncheckedIOException(e);
    }
  }

  private static void act(VoidWork work) {
    io(() -> {
      work.run();
      return null;
    });
  }
}
