package com.zov.hadoop.jz.client;

import com.zov.xq.test.TestControl;

/** Stand-in of one job's summary: each getter answers as the test control says. */
public class JobSummary {
  JobSummary() {}

  public String getJobStatus() { return TestControl.text("JobSummary.getJobStatus"); }
  public String getJobId() { return TestControl.text("JobSummary.getJobId"); }
  public String getJobName() { return TestControl.text("JobSummary.getJobName"); }
  public String getTrackingURL() { return TestControl.text("JobSummary.getTrackingURL"); }
  public String getFailureInfo() { return TestControl.text("JobSummary.getFailureInfo"); }
  public int getJobState() { return TestControl.integer("JobSummary.getJobState"); }
  public long getFileSplits() { return TestControl.longValue("JobSummary.getFileSplits"); }
  public long getInputRecords() { return TestControl.longValue("JobSummary.getInputRecords"); }
  public long getInputBytes() { return TestControl.longValue("JobSummary.getInputBytes"); }
  public long getOutputRecords() { return TestControl.longValue("JobSummary.getOutputRecords"); }
  public long getOutputBytes() { return TestControl.longValue("JobSummary.getOutputBytes"); }
  public long getTranscodeErrors() { return TestControl.longValue("JobSummary.getTranscodeErrors"); }
  public long getTruncations() { return TestControl.longValue("JobSummary.getTruncations"); }
  public float getMapProgress() { return TestControl.floatValue("JobSummary.getMapProgress"); }
  public float getReduceProgress() { return TestControl.floatValue("JobSummary.getReduceProgress"); }
}
