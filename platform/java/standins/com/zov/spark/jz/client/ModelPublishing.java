package com.zov.spark.jz.client;

/** Stand-in of the engine's Spark class ModelPublishing; its methods come with the calls that use them. */
public class ModelPublishing {
  protected ModelPublishing() {}
}
