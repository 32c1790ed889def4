package com.zov.spark.jz.client;

import com.zov.xq.test.PipeReader;
import com.zov.xq.test.TestControl;
import java.util.Arrays;

/**
 * Stand-in of the engine's library publisher: a publish logs every argument
 * and starts a reader of the pipe before it returns (see PipeReader); the
 * wait joins the reader and throws when it failed. The drops log their
 * arguments. Each throws, and a publish answers null, as the test control
 * says.
 */
public class BlobLibrary {
  private final PipeReader reader;

  private BlobLibrary(PipeReader reader) {
    this.reader = reader;
  }

  public static void dropBlobLibrary(String connection, String user, String password, String database,
      String library) {
    TestControl.call("dropBlobLibrary", connection, user, password, database, library);
  }

  public static void dropLibrary(String connection, String user, String password, String library) {
    TestControl.call("dropLibrary", connection, user, password, library);
  }

  public static BlobLibrary publishBlobLibrary(String connection, String pipe, String database, String library,
      String user, String password, long[] lengths, int[] kinds, boolean flag) {
    if (!TestControl.proceed("publishBlobLibrary", connection, pipe, database, library, user, password,
        Arrays.toString(lengths), Arrays.toString(kinds), flag)) return null;
    return new BlobLibrary(PipeReader.start(pipe, PipeReader.sum(lengths)));
  }

  public static BlobLibrary publishModelLibrary(String connection, String pipe, String user, String password,
      String library, long[] lengths, int[] kinds) {
    if (!TestControl.proceed("publishModelLibrary", connection, pipe, user, password, library,
        Arrays.toString(lengths), Arrays.toString(kinds))) return null;
    return new BlobLibrary(PipeReader.start(pipe, PipeReader.sum(lengths)));
  }

  public static void waitForPublishCompletion(BlobLibrary publisher) {
    publisher.reader.join();
    TestControl.call("waitForPublishCompletion");
  }
}
