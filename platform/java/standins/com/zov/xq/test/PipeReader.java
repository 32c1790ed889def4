package com.zov.xq.test;

import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;

/**
 * The reader a stand-in publisher starts on a named pipe: a thread that
 * opens the pipe, reads exactly the announced number of bytes and logs
 * "read(count, sha-256 in hex)" when it ends. How the next readers behave is
 * set by mode: "normal"; "half" reads half the bytes and closes; "never"
 * never opens the pipe (and logs "read(never opened)"); "slow" reads a page
 * at a time with a pause after each.
 */
public final class PipeReader {
  private static volatile String mode = "normal";

  private final Thread thread;
  private volatile String failure;

  public static void setMode(String next) {
    mode = next;
  }

  static void reset() {
    mode = "normal";
  }

  public static long sum(long[] lengths) {
    long total = 0;
    for (long n : lengths) total += n;
    return total;
  }

  /** A reader of the pipe, started before this returns. */
  public static PipeReader start(String path, long count) {
    return new PipeReader(path, count, mode);
  }

  private PipeReader(String path, long count, String how) {
    thread = new Thread(() -> read(path, count, how), "pipe reader");
    thread.setDaemon(true);
    thread.start();
  }

  private void read(String path, long count, String how) {
    if (how.equals("never")) {
      TestControl.call("read", "never opened");
      return;
    }
    final boolean slow = how.equals("slow");
    final long wanted = how.equals("half") ? count / 2 : count;
    long got = 0;
    MessageDigest digest;
    try {
      digest = MessageDigest.getInstance("SHA-256");
    } catch (NoSuchAlgorithmException e) {
      failure = e.toString();
      return;
    }
    try (InputStream in = new FileInputStream(path)) {
      byte[] buffer = new byte[slow ? 4096 : 1 << 16];
      while (got < wanted) {
        int n = in.read(buffer, 0, (int) Math.min(buffer.length, wanted - got));
        if (n < 0) break;
        digest.update(buffer, 0, n);
        got += n;
        if (slow) Thread.sleep(10);
      }
    } catch (IOException | InterruptedException e) {
      failure = e.toString();
    }
    TestControl.call("read", got, hex(digest.digest()));
    if (failure == null && got < count) failure = "the pipe gave " + got + " of " + count + " bytes";
  }

  /** Waits for the reader's end; throws when it did not read everything. */
  public void join() {
    try {
      thread.join();
    } catch (InterruptedException e) {
      Thread.currentThread().interrupt();
      throw new IllegalStateException("interrupted while publishing");
    }
    if (failure != null) throw new IllegalStateException("publishing failed: " + failure);
  }

  private static String hex(byte[] bytes) {
    StringBuilder b = new StringBuilder();
    for (byte x : bytes) b.append(String.format("%02x", x & 0xff));
    return b.toString();
  }
}
