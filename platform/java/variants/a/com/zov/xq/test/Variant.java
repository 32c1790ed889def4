package com.zov.xq.test;

/** A class of the same name in two jars, so that a test tells which loader found it. */
public final class Variant {
  private Variant() {}

  public static String name() {
    return "a";
  }
}
