package com.zov.xq.test;

import java.lang.ref.WeakReference;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.Vector;

/**
 * Steering and the call log of the stand-in client classes, reached from the
 * tests through JNI. Every stand-in method enters here first: its call is
 * logged as "name(arguments)", the bytes set for it are printed to
 * System.out, the throwable set for it is thrown, and its result is the one
 * set for it or its default.
 */
public final class TestControl {
  private static final Object lock = new Object();
  private static final List<String> calls = new ArrayList<>();
  private static final Map<String, byte[]> printFirst = new HashMap<>();
  private static final Map<String, Throwable> throwing = new HashMap<>();
  private static final Map<String, Integer> throwingAt = new HashMap<>();
  private static final Map<String, Object> results = new HashMap<>();
  private static final List<WeakReference<Object>> clients = new ArrayList<>();
  private static boolean recording = true;
  private static volatile boolean snapLogFails = false;

  /** A result that stands for null, and one that stands for the empty value of the result's type. */
  private static final Object NULL = new Object();
  private static final Object EMPTY = new Object();

  private TestControl() {}

  // ------------------------------------------------------------ steering

  /** Forgets every setting and the call log; recording goes back on. */
  public static void reset() {
    synchronized (lock) {
      calls.clear();
      printFirst.clear();
      throwing.clear();
      throwingAt.clear();
      results.clear();
      recording = true;
    }
    snapLogFails = false;
  }

  /** The call log since it was last read, oldest first; it is cleared. */
  public static String[] drainCalls() {
    synchronized (lock) {
      String[] out = calls.toArray(new String[0]);
      calls.clear();
      return out;
    }
  }

  /** Recording off costs a benchmark nothing per call. */
  public static void setRecording(boolean on) {
    synchronized (lock) {
      recording = on;
    }
  }

  /** The method prints these bytes to System.out before anything else. */
  public static void printFirst(String method, byte[] bytes) {
    synchronized (lock) {
      printFirst.put(method, bytes.clone());
    }
  }

  /**
   * The method throws a throwable whose text is the message, with the given
   * number of nested causes; cause k has the text "cause k".
   */
  public static void throwText(String method, String message, int causes) {
    setThrowing(method, chain(message, causes)[0]);
  }

  /** The nth call of the method from now (1 the next) throws the message; the others do not. */
  public static void throwTextAt(String method, String message, int nth) {
    synchronized (lock) {
      throwing.put(method, chain(message, 0)[0]);
      throwingAt.put(method, nth);
    }
  }

  /** The method throws a throwable whose toString returns null. */
  public static void throwNullText(String method) {
    setThrowing(method, new NullTextException());
  }

  /** The method throws a throwable whose toString raises. */
  public static void throwBadText(String method) {
    setThrowing(method, new BadTextException());
  }

  /** Whether the collecting class's snapLog raises. */
  public static void failSnapLog(boolean fails) {
    snapLogFails = fails;
  }

  /** Asked by the collecting class. */
  public static boolean snapLogFails() {
    return snapLogFails;
  }

  /**
   * The method throws a throwable with the given number of causes; the last
   * cause's cause is the thrown throwable again.
   */
  public static void throwLoop(String method, String message, int causes) {
    StandInException[] ends = chain(message, causes);
    ends[1].initCause(ends[0]);
    setThrowing(method, ends[0]);
  }

  /** A throwable with the message and `causes` nested causes: it, and its last cause. */
  private static StandInException[] chain(String message, int causes) {
    StandInException top = new StandInException(message);
    StandInException last = top;
    for (int k = 1; k <= causes; ++k) {
      StandInException cause = new StandInException("cause " + k);
      last.initCause(cause);
      last = cause;
    }
    return new StandInException[] {top, last};
  }

  public static void returnNull(String method) {
    setResult(method, NULL);
  }

  /** The empty text, array or Vector. */
  public static void returnEmpty(String method) {
    setResult(method, EMPTY);
  }

  public static void returnText(String method, String value) {
    setResult(method, value);
  }

  public static void returnNumber(String method, double value) {
    setResult(method, Double.valueOf(value));
  }

  public static void returnLong(String method, long value) {
    setResult(method, Long.valueOf(value));
  }

  public static void returnBytes(String method, byte[] value) {
    setResult(method, value.clone());
  }

  /** The method goes back to its default behaviour. */
  public static void clear(String method) {
    synchronized (lock) {
      printFirst.remove(method);
      throwing.remove(method);
      throwingAt.remove(method);
      results.remove(method);
    }
  }

  private static void setThrowing(String method, Throwable t) {
    synchronized (lock) {
      throwing.put(method, t);
    }
  }

  private static void setResult(String method, Object value) {
    synchronized (lock) {
      results.put(method, value);
    }
  }

  /**
   * How many client objects the stand-ins made are still reachable: a
   * collection runs first, so that an object only a forgotten global
   * reference keeps is counted and one nobody keeps is not.
   */
  public static int liveClients() {
    for (int i = 0; i < 3; ++i) {
      System.gc();
    }
    synchronized (lock) {
      clients.removeIf(r -> r.get() == null);
      return clients.size();
    }
  }

  // ------------------------------------------------- what the stand-ins call

  /** Counts a new client object among the live ones. */
  public static <T> T born(T client) {
    synchronized (lock) {
      clients.add(new WeakReference<Object>(client));
    }
    return client;
  }

  /** Logs the call, prints and throws as set; the result set, or null for none. */
  static Object enter(String method, Object... args) {
    byte[] bytes;
    Throwable toThrow;
    Object result;
    synchronized (lock) {
      if (recording) calls.add(method + "(" + describe(args) + ")");
      bytes = printFirst.get(method);
      toThrow = throwing.get(method);
      Integer at = throwingAt.get(method);
      if (at != null) {
        if (at > 1) {
          toThrow = null;
          throwingAt.put(method, at - 1);
        } else {
          throwingAt.remove(method);
          throwing.remove(method);
        }
      }
      result = results.get(method);
    }
    if (bytes != null) {
      System.out.write(bytes, 0, bytes.length);
      System.out.flush();
    }
    if (toThrow instanceof RuntimeException) throw (RuntimeException) toThrow;
    if (toThrow instanceof Error) throw (Error) toThrow;
    return result;
  }

  public static void call(String method, Object... args) {
    enter(method, args);
  }

  public static String text(String method, Object... args) {
    return asText(enter(method, args));
  }

  public static boolean bool(String method, Object... args) {
    return asBool(enter(method, args));
  }

  /**
   * For a stand-in that does work of its own: logs, prints and throws as
   * set; the answer set for the method, to be read with the as* functions,
   * or null when none is set and the stand-in does its work.
   */
  public static Object answer(String method, Object... args) {
    return enter(method, args);
  }

  public static String asText(Object answer) {
    if (answer == null || answer == NULL) return null;
    if (answer == EMPTY) return "";
    return String.valueOf(answer);
  }

  public static boolean asBool(Object answer) {
    return answer instanceof Number && ((Number) answer).doubleValue() != 0;
  }

  public static int asInt(Object answer) {
    return answer instanceof Number ? ((Number) answer).intValue() : 0;
  }

  public static long asLong(Object answer) {
    return answer instanceof Number ? ((Number) answer).longValue() : 0L;
  }

  /** The answer set, else the fallback. */
  public static boolean flag(String method, boolean fallback, Object... args) {
    Object r = enter(method, args);
    return r instanceof Number ? ((Number) r).doubleValue() != 0 : fallback;
  }

  public static int integer(String method, Object... args) {
    Object r = enter(method, args);
    return r instanceof Number ? ((Number) r).intValue() : 0;
  }

  public static long longValue(String method, Object... args) {
    Object r = enter(method, args);
    return r instanceof Number ? ((Number) r).longValue() : 0L;
  }

  public static float floatValue(String method, Object... args) {
    Object r = enter(method, args);
    return r instanceof Number ? ((Number) r).floatValue() : 0f;
  }

  public static byte[] bytes(String method, Object... args) {
    Object r = enter(method, args);
    if (r == EMPTY) return new byte[0];
    return r instanceof byte[] ? ((byte[]) r).clone() : null;
  }

  /** The default object unless null was asked for. */
  public static <T> T object(String method, T fallback, Object... args) {
    Object r = enter(method, args);
    return r == NULL ? null : fallback;
  }

  private static String describe(Object[] args) {
    StringBuilder b = new StringBuilder();
    for (int i = 0; i < args.length; ++i) {
      if (i > 0) b.append(", ");
      Object a = args[i];
      if (a instanceof byte[]) b.append("byte[").append(((byte[]) a).length).append("]");
      else if (a instanceof Vector) b.append(((Vector<?>) a).toString());
      else b.append(String.valueOf(a));
    }
    return b.toString();
  }

  /** A stand-in failure whose text is its message alone. */
  public static final class StandInException extends RuntimeException {
    private static final long serialVersionUID = 1L;

    StandInException(String message) {
      super(message);
    }

    @Override
    public String toString() {
      return getMessage();
    }
  }

  /** A failure whose text cannot be had. */
  public static final class BadTextException extends RuntimeException {
    private static final long serialVersionUID = 1L;

    @Override
    public String toString() {
      throw new IllegalStateException("the text of this failure cannot be had");
    }
  }

  /** A failure whose text is null. */
  public static final class NullTextException extends RuntimeException {
    private static final long serialVersionUID = 1L;

    @Override
    public String toString() {
      return null;
    }
  }
}
