package com.zov.spark.jz.client;

/** Stand-in of the engine's Spark class JobOQA; its methods come with the calls that use them. */
public class JobOQA extends Job {
  protected JobOQA() {}
}
