package com.zov.spark.jz.client;

import com.zov.xq.test.TestControl;
import java.nio.charset.StandardCharsets;

/**
 * Stand-in of the engine's Spark job: every setter logs its name and value
 * in call order (the metadata bytes as their text) and throws as the test
 * control says. JobOQA is built from this file under its own name.
 */
public class Job {
  protected Job() {}

  public void setInputSchemaName(String value) { TestControl.call("setInputSchemaName", value); }
  public void setActionSet(String value) { TestControl.call("setActionSet", value); }
  public void setActionName(String value) { TestControl.call("setActionName", value); }
  public void setCatalogName(String value) { TestControl.call("setCatalogName", value); }
  public void setJzDatabaseName(String value) { TestControl.call("setJzDatabaseName", value); }
  public void setInputDatabaseName(String value) { TestControl.call("setInputDatabaseName", value); }
  public void setOutputDatabaseName(String value) { TestControl.call("setOutputDatabaseName", value); }
  public void setOutputSchemaName(String value) { TestControl.call("setOutputSchemaName", value); }
  public void setScratchSchemaName(String value) { TestControl.call("setScratchSchemaName", value); }
  public void setInputTableName(String value) { TestControl.call("setInputTableName", value); }
  public void setInputMetadataFileName(String value) { TestControl.call("setInputMetadataFileName", value); }
  public void setInputFileName(String value) { TestControl.call("setInputFileName", value); }
  public void setOutputMetadataFileName(String value) { TestControl.call("setOutputMetadataFileName", value); }
  public void setOutputFileName(String value) { TestControl.call("setOutputFileName", value); }
  public void setOutputTableName(String value) { TestControl.call("setOutputTableName", value); }
  public void setInputDatasetName(String value) { TestControl.call("setInputDatasetName", value); }
  public void setOutputDatasetName(String value) { TestControl.call("setOutputDatasetName", value); }
  public void setOutputTableOptions(String value) { TestControl.call("setOutputTableOptions", value); }
  public void setTempFolder(String value) { TestControl.call("setTempFolder", value); }
  public void addSqlSelectColumn(String value) { TestControl.call("addSqlSelectColumn", value); }
  public void setModelName(String value) { TestControl.call("setModelName", value); }
  public void setModelLibraryName(String value) { TestControl.call("setModelLibraryName", value); }
  public void setModelLibraryDatabase(String value) { TestControl.call("setModelLibraryDatabase", value); }
  public void setMetadataLibraryName(String value) { TestControl.call("setMetadataLibraryName", value); }
  public void setUserFormatLibraryName(String value) { TestControl.call("setUserFormatLibraryName", value); }
  public void setUserFormatLibraryDatabase(String value) { TestControl.call("setUserFormatLibraryDatabase", value); }
  public void setMetadataLibraryDatabase(String value) { TestControl.call("setMetadataLibraryDatabase", value); }
  public void setMetadataJSONString(String value) { TestControl.call("setMetadataJSONString", value); }
  public void setItemStoreFile(String value) { TestControl.call("setItemStoreFile", value); }
  public void setKl2File(String value) { TestControl.call("setKl2File", value); }
  public void setKeepListColumns(String value) { TestControl.call("setKeepListColumns", value); }
  public void setCaThreadItemStoreFile(String value) { TestControl.call("setCaThreadItemStoreFile", value); }
  public void setCaThreadKL2File(String value) { TestControl.call("setCaThreadKL2File", value); }
  public void setCaThreadKeepListColumns(String value) { TestControl.call("setCaThreadKeepListColumns", value); }
  public void setCaDataItemStoreFile(String value) { TestControl.call("setCaDataItemStoreFile", value); }
  public void setCaDataKL2File(String value) { TestControl.call("setCaDataKL2File", value); }
  public void setCaDataKeepListColumns(String value) { TestControl.call("setCaDataKeepListColumns", value); }
  public void setCaThreadPartitionByColumns(String value) { TestControl.call("setCaThreadPartitionByColumns", value); }
  public void setCaThreadLocalOrderByColumns(String value) { TestControl.call("setCaThreadLocalOrderByColumns", value); }
  public void setCaDataPartitionByColumns(String value) { TestControl.call("setCaDataPartitionByColumns", value); }
  public void setCaDataLocalOrderByColumns(String value) { TestControl.call("setCaDataLocalOrderByColumns", value); }
  public void setRenamedColumns(String value) { TestControl.call("setRenamedColumns", value); }
  public void setGridParmsFile(String value) { TestControl.call("setGridParmsFile", value); }
  public void setLocale(String value) { TestControl.call("setLocale", value); }
  public void setLanguage(String value) { TestControl.call("setLanguage", value); }
  public void setCountry(String value) { TestControl.call("setCountry", value); }
  public void setDbMaxText(int value) { TestControl.call("setDbMaxText", value); }
  public void setOutputFileType(int value) { TestControl.call("setOutputFileType", value); }
  public void setGridWorkerNodes(int value) { TestControl.call("setGridWorkerNodes", value); }
  public void setSessionCEI(int value) { TestControl.call("setSessionCEI", value); }
  public void setSessionOutputCEI(int value) { TestControl.call("setSessionOutputCEI", value); }
  public void setJobType(int value) { TestControl.call("setJobType", value); }
  public void setBytesPerCharacter(int value) { TestControl.call("setBytesPerCharacter", value); }
  public void setDatasetStorageLevel(int value) { TestControl.call("setDatasetStorageLevel", value); }
  public void setMetadataJSONBytes(byte[] value) {
    TestControl.call("setMetadataJSONBytes", new String(value, StandardCharsets.UTF_8));
  }
  public void setOverwrite() { TestControl.call("setOverwrite"); }
}
