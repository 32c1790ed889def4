package com.zov.xq.test;

import java.io.FilterInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.io.UncheckedIOException;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.util.HashMap;
import java.util.Map;

/**
 * The file system of the Hadoop client stand-in: cluster paths are folders
 * and files under a local root, named by the environment variable
 * XQ_HDFS_ROOT (or the DBFS root's, XQ_DBFS_ROOT, after setDatabricks). Paths are
 * handled with java.nio only, and a path that would leave the root is
 * refused. Each method enters the test control first, so that a test can
 * make it throw or answer a set value instead of doing its work.
 */
public final class HdfsRoot {
  public static final String VARIABLE = "XQ_HDFS_ROOT";
  private static final Map<String, Long> openedEarlyEnds = new HashMap<>();

  private final Path root;

  private HdfsRoot(Path root) {
    this.root = root;
  }

  /** The root of the cluster's files, or of the Databricks file system. */
  public static HdfsRoot of(boolean databricks) {
    String name = databricks ? DbfsRoot.VARIABLE : VARIABLE;
    String value = System.getenv(name);
    if (value == null || value.isEmpty()) {
      throw new IllegalStateException(name + " is not set");
    }
    return new HdfsRoot(Paths.get(value).toAbsolutePath().normalize());
  }

  /** Streams that openFile hands out for the path end after this many bytes. */
  public static void endEarly(String path, long bytes) {
    synchronized (openedEarlyEnds) {
      openedEarlyEnds.put(path, bytes);
    }
  }

  /** Forgets the early ends. */
  public static void reset() {
    synchronized (openedEarlyEnds) {
      openedEarlyEnds.clear();
    }
  }

  /** The local file a cluster path names; one that leaves the root is refused. */
  public Path resolve(String path) {
    if (path == null) throw new IllegalArgumentException("no path");
    if (path.indexOf('\0') >= 0) throw new IllegalArgumentException("a path holds a zero character");
    String relative = path;
    while (relative.startsWith("/")) relative = relative.substring(1);
    Path p = root.resolve(relative).normalize();
    if (!p.startsWith(root)) throw new IllegalArgumentException("a path leaves the root: " + path);
    return p;
  }

  // ---------------------------------------------------------------- files

  public boolean isExist(String path) {
    Object a = TestControl.enter("isExist", path);
    return a != null ? asBool(a) : Files.exists(resolve(path), LinkOption.NOFOLLOW_LINKS);
  }

  public boolean isDirectory(String path) {
    Object a = TestControl.enter("isDirectory", path);
    return a != null ? asBool(a) : Files.isDirectory(resolve(path), LinkOption.NOFOLLOW_LINKS);
  }

  /** Deletes the file or the folder with everything under it. */
  public boolean deleteFile(String path) {
    Object a = TestControl.enter("deleteFile", path);
    if (a != null) return asBool(a);
    Path p = resolve(path);
    if (p.equals(root) || !Files.exists(p, LinkOption.NOFOLLOW_LINKS)) return false;
    try {
      deleteTree(p);
      return true;
    } catch (IOException e) {
      throw new UncheckedIOException(e);
    }
  }

  private static void deleteTree(Path p) throws IOException {
    if (Files.isDirectory(p, LinkOption.NOFOLLOW_LINKS)) {
      try (DirectoryStream<Path> entries = Files.newDirectoryStream(p)) {
        for (Path e : entries) deleteTree(e);
      }
    }
    Files.delete(p);
  }

  public boolean makeDirectory(String path) {
    Object a = TestControl.enter("makeDirectory", path);
    if (a != null) return asBool(a);
    try {
      Files.createDirectories(resolve(path));
      return true;
    } catch (IOException e) {
      throw new UncheckedIOException(e);
    }
  }

  public long getFileSize(String path) {
    Object a = TestControl.enter("getFileSize", path);
    if (a != null) return a instanceof Number ? ((Number) a).longValue() : 0L;
    try {
      return Files.size(resolve(path));
    } catch (IOException e) {
      throw new UncheckedIOException(e);
    }
  }

  /** The file's bytes, ending early when a test asked for it. */
  public InputStream openFile(String path) {
    Object a = TestControl.enter("openFile", path);
    if (a != null) return null;  // only null can be set
    try {
      InputStream in = Files.newInputStream(resolve(path));
      Long early;
      synchronized (openedEarlyEnds) {
        early = openedEarlyEnds.get(path);
      }
      return early == null ? in : new EarlyEnd(in, early);
    } catch (IOException e) {
      throw new UncheckedIOException(e);
    }
  }

  /** A new file, replacing one there; its parent folders are made. */
  public OutputStream createFile(String path) {
    Object a = TestControl.enter("createFile", path);
    if (a != null) return null;
    try {
      Path p = resolve(path);
      if (p.getParent() != null) Files.createDirectories(p.getParent());
      return new Recorded(Files.newOutputStream(p));
    } catch (IOException e) {
      throw new UncheckedIOException(e);
    }
  }

  // --------------------------------------------------------- local copies

  /**
   * Copies the local source (first) to the cluster target (second); into
   * the target when it is a folder.
   */
  public void copyFromLocalFile(String local, String target) {
    TestControl.enter("copyFromLocalFile", local, target);
    Path to = resolve(target);
    try {
      Path from = Paths.get(local);
      if (Files.isDirectory(to)) to = to.resolve(from.getFileName().toString());
      if (to.getParent() != null) Files.createDirectories(to.getParent());
      Files.copy(from, to, StandardCopyOption.REPLACE_EXISTING);
    } catch (IOException e) {
      throw new UncheckedIOException(e);
    }
  }

  /** Copies the cluster path (first) to the local target (second). */
  public void copyToLocalFile(String source, String local) {
    TestControl.enter("copyToLocalFile", source, local);
    try {
      Files.copy(resolve(source), Paths.get(local), StandardCopyOption.REPLACE_EXISTING);
    } catch (IOException e) {
      throw new UncheckedIOException(e);
    }
  }

  private static boolean asBool(Object answer) {
    return answer instanceof Number && ((Number) answer).doubleValue() != 0;
  }

  /** A stream that gives at most `left` bytes. */
  private static final class EarlyEnd extends FilterInputStream {
    private long left;

    EarlyEnd(InputStream in, long left) {
      super(in);
      this.left = left;
    }

    @Override
    public int read() throws IOException {
      if (left <= 0) return -1;
      --left;
      return super.read();
    }

    @Override
    public int read(byte[] b, int off, int len) throws IOException {
      if (left <= 0) return -1;
      int n = super.read(b, off, (int) Math.min(len, left));
      if (n > 0) left -= n;
      return n;
    }
  }

  /** A file's stream whose writes are logged with their counts. */
  private static final class Recorded extends OutputStream {
    private final OutputStream out;

    Recorded(OutputStream out) {
      this.out = out;
    }

    @Override
    public void write(int b) throws IOException {
      out.write(b);
    }

    @Override
    public void write(byte[] b, int off, int len) throws IOException {
      TestControl.enter("OutputStream.write", len);
      out.write(b, off, len);
    }

    @Override
    public void flush() throws IOException {
      TestControl.enter("OutputStream.flush");
      out.flush();
    }

    @Override
    public void close() throws IOException {
      TestControl.enter("OutputStream.close");
      out.close();
    }
  }
}
