package com.zov.xq.test;

import java.io.IOException;
import java.io.OutputStream;
import java.io.UncheckedIOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.FileVisitResult;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.SimpleFileVisitor;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.BasicFileAttributes;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.Vector;

/**
 * The local folder that stands for DBFS: the folder the environment variable
 * XQ_DBFS_ROOT names, read when the VM starts. A DBFS path names the file
 * under it with its leading slashes dropped; a path that would leave the
 * folder is refused with an exception. Files are reached through java.nio
 * alone, byte for byte as the path is written. The open write streams are
 * kept here, numbered from 1.
 */
public final class DbfsRoot {
  public static final String VARIABLE = "XQ_DBFS_ROOT";
  private static final Object lock = new Object();
  private static final Map<Long, OutputStream> streams = new HashMap<>();
  private static long lastHandle = 0;
  private static final List<String> STAGED_OPTIONS = List.of("-is", "-ds", "-kl", "-gp", "-uf");

  private DbfsRoot() {}

  public static Path root() {
    String r = System.getenv(VARIABLE);
    if (r == null || r.isEmpty()) throw new IllegalStateException(VARIABLE + " names no DBFS root");
    return Paths.get(r).toAbsolutePath().normalize();
  }

  /** The local path of a DBFS path, which must stay under the root. */
  public static Path resolve(String path) {
    if (path == null) throw new IllegalArgumentException("no DBFS path");
    Path root = root();
    int start = 0;
    while (start < path.length() && path.charAt(start) == '/') ++start;
    Path p = root.resolve(path.substring(start)).normalize();
    if (!p.startsWith(root)) throw new IllegalArgumentException("the path leaves the DBFS root: " + path);
    return p;
  }

  /** Deletes the file or the folder with everything in it: false when there is none. */
  public static boolean delete(String path) throws IOException {
    Path p = resolve(path);
    if (p.equals(root())) throw new IllegalArgumentException("the DBFS root itself is not deleted");
    if (!Files.exists(p, LinkOption.NOFOLLOW_LINKS)) return false;
    Files.walkFileTree(p, new SimpleFileVisitor<Path>() {
      @Override
      public FileVisitResult visitFile(Path file, BasicFileAttributes attrs) throws IOException {
        Files.delete(file);
        return FileVisitResult.CONTINUE;
      }

      @Override
      public FileVisitResult postVisitDirectory(Path dir, IOException e) throws IOException {
        if (e != null) throw e;
        Files.delete(dir);
        return FileVisitResult.CONTINUE;
      }
    });
    return true;
  }

  /** Opens a write stream on the file, making its parent folders: its handle. */
  public static long open(String path, boolean overwrite) throws IOException {
    Path p = resolve(path);
    if (p.getParent() != null) Files.createDirectories(p.getParent());
    OutputStream out = overwrite
        ? Files.newOutputStream(p, StandardOpenOption.CREATE, StandardOpenOption.TRUNCATE_EXISTING, StandardOpenOption.WRITE)
        : Files.newOutputStream(p, StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE);
    synchronized (lock) {
      streams.put(++lastHandle, out);
      return lastHandle;
    }
  }

  public static void write(long handle, byte[] block) throws IOException {
    OutputStream out;
    synchronized (lock) {
      out = streams.get(handle);
    }
    if (out == null) throw new IllegalArgumentException("no open stream " + handle);
    out.write(block);
  }

  /** Closes the stream; a handle never given out is let be. */
  public static void close(long handle) throws IOException {
    OutputStream out;
    synchronized (lock) {
      out = streams.remove(handle);
    }
    if (out != null) out.close();
  }

  /** How many streams are open. */
  public static int openStreams() {
    synchronized (lock) {
      return streams.size();
    }
  }

  /**
   * Checks that every file a job's arguments name after -is, -ds, -kl, -gp
   * and -uf is there, and logs each as "dispatch.staged(option, contents)".
   */
  public static void recordStaged(Vector<?> arguments) {
    for (int i = 0; i + 1 < arguments.size(); ++i) {
      String option = String.valueOf(arguments.get(i));
      if (!STAGED_OPTIONS.contains(option)) continue;
      String path = String.valueOf(arguments.get(++i));
      Path p = resolve(path);
      if (!Files.isRegularFile(p, LinkOption.NOFOLLOW_LINKS))
        throw new IllegalStateException("the job's file is not there: " + option + " " + path);
      try {
        TestControl.call("dispatch.staged", option, new String(Files.readAllBytes(p), StandardCharsets.UTF_8));
      } catch (IOException e) {
        throw new UncheckedIOException(e);
      }
    }
  }
}
