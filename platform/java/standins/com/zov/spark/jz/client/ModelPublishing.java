package com.zov.spark.jz.client;

import com.zov.xq.test.PipeReader;
import com.zov.xq.test.TestControl;

/**
 * Stand-in of the engine's model publisher: as BlobLibrary's publishes, for
 * one model of the announced length.
 */
public class ModelPublishing {
  private final PipeReader reader;

  private ModelPublishing(PipeReader reader) {
    this.reader = reader;
  }

  public static ModelPublishing publish(String connection, String pipe, String user, String password, String model,
      long length, long secondLength) {
    if (!TestControl.proceed("publish", connection, pipe, user, password, model, length, secondLength)) return null;
    return new ModelPublishing(PipeReader.start(pipe, length));
  }

  public static void waitForCompletion(ModelPublishing publisher) {
    publisher.reader.join();
    TestControl.call("waitForCompletion");
  }
}
