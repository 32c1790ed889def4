package com.zov.xq.util;

import java.io.ByteArrayOutputStream;
import java.io.OutputStream;
import java.io.PrintStream;
import com.zov.xq.test.TestControl;

/**
 * Collects what the process prints to System.out: the class puts a stream in
 * place of System.out that keeps the bytes in one buffer for the whole
 * process, for the clients to take.
 */
public final class logOutput {
  private static final ByteArrayOutputStream collected = new ByteArrayOutputStream();
  private static final byte[] SEPARATOR = {0x1E, 0x1F};

  static {
    OutputStream collector =
        new OutputStream() {
          @Override
          public void write(int b) {
            synchronized (collected) {
              collected.write(b);
            }
          }

          @Override
          public void write(byte[] b, int off, int len) {
            synchronized (collected) {
              collected.write(b, off, len);
            }
          }
        };
    System.setOut(new PrintStream(collector, true));
  }

  private logOutput() {}

  /** The bytes collected since the last call; the buffer is emptied. */
  public static byte[] snapLog() {
    if (TestControl.snapLogFails()) throw new IllegalStateException("snapLog failed");
    synchronized (collected) {
      byte[] out = collected.toByteArray();
      collected.reset();
      return out;
    }
  }

  /** The bytes that end a record in the separator mode. */
  public static byte[] getSeparationChars() {
    return SEPARATOR.clone();
  }
}
