package com.zov.spark.jz.client;

/** Stand-in of the engine's Spark class Job; its methods come with the calls that use them. */
public class Job {
  protected Job() {}
}
