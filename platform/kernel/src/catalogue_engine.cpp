// Texts of the engine clients' statuses (the Hadoop client's 0x91FFD8xx and
// the Databricks client's 0x98FFD8xx) in the kernel's catalogue. Text
// inserts come as a byte length and UTF-8 text.
#include "internal.h"

namespace xqk {

// Registers the texts of two engine clients in two passes. The first table holds only the last
// byte of each status, and each of its rows is added once under either client's prefix; the second
// holds complete numbers for texts that are not shared this way. Both passes end in addMessage,
// and no number of the second table falls on one built from the first.
void installEngineCatalogue() {
  static const struct {
    // Must stay below 0x100: it is OR-ed into a prefix whose low byte is zero, and a larger value
    // would change the prefix itself.
    uint32_t last;  // the status's last two hexadecimal digits
    // An insert written %.*hs uses up two arguments, a length and then the text. Row 0x03 has two
    // of them, so it takes four arguments: the method's length and text, then the class's.
    const char* format;
  } kShared[] = {
      {0x01, "The text of a Java exception is null."},
      {0x02, "The Java class %.*hs was not found."},
      {0x03, "The Java method %.*hs was not found in the class %.*hs."},
      {0x04, "Deleting the reference of a %.*hs object raised a Java exception."},
      {0x05, "Deleting the reference of the class %.*hs raised a Java exception."},
      {0x07, "The class-loader tracker lock could not be taken."},
      {0x08, "The extension object could not be allocated."},
      {0x09, "A lock could not be created."},
      {0x0B, "There is no usable jar root (ZOV_JAR_ROOT, ZOVROOT)."},
      {0x0C, "The JNI extension gave no Java VM."},
      {0x0D, "The Java start options could not be stored."},
      {0x0E, "No global reference could be made for the class %.*hs."},
      {0x0F, "No global reference could be made for a %.*hs object."},
      {0x10, "The thread could not be detached from the Java VM."},
      {0x11, "The thread could not be attached to the Java VM."},
      {0x12, "The JNI extension made no class loader."},
      {0x13, "No global reference could be made for the class loader."},
      {0x14, "The class loader could not be set up."},
      {0x15, "The module pool could not be created."},
      {0x17, "No memory for the jar list of a class-path folder."},
      {0x18, "No memory for the Java start options."},
      {0x19, "The Java VM could not be set up."},
      {0x1A, "The JNI extension could not be loaded."},
  };
  for (const auto& m : kShared) {
    // Row 0x0B becomes 0x91FFD80B here and 0x98FFD80B in the next call, both with the same text.
    addMessage(0x91FFD800 | m.last, m.format);
    addMessage(0x98FFD800 | m.last, m.format);
  }
  // Complete numbers, because these rows are not doubled. The last row belongs to the other
  // client's prefix and repeats the text of 0x91FFD828, whose last byte differs.
  static const struct {
    XQStatus status;
    const char* format;
  } kHadoop[] = {
      {0x91FFD825, "The metadata could not be imported."},
      {0x91FFD827, "The engine configuration could not be loaded."},
      {0x91FFD828, "The class-loader tracker could not be read, created or stored."},
      {0x91FFD82B, "No property array was built for the Oozie run."},
      {0x91FFD82C, "The Oozie run failed."},
      {0x91FFD82D, "The job's arguments could not be serialized."},
      {0x91FFD82E, "The configuration property could not be read."},
      {0x91FFD82F, "The file %.*hs could not be copied to %.*hs."},
      {0x91FFD830, "The job password could not be encoded."},
      {0x91FFD832, "The job summary file could not be read."},
      {0x91FFD833, "ZOV_HADOOP_DISPATCH_METHOD could not be read."},
      {0x91FFD835, "ZOVJZ_GET_HIVE_TOKENS could not be read."},
      {0x91FFD836, "No HiveServer2 delegation token was made."},
      {0x91FFD837, "No metastore delegation token was made."},
      {0x91FFD839, "The dataset metadata is empty."},
      {0x91FFD83A, "Reading the dataset metadata raised a Java exception."},
      {0x91FFD83B, "No metadata object was made."},
      {0x91FFD83C, "ZOV_FORCE_JZCS or ZOV_JZ_ENABLE_JZCS could not be read."},
      {0x91FFD83D, "ZOV_JZ_JOB_MANAGEMENT_URL could not be read."},
      {0x98FFD826, "The class-loader tracker could not be read, created or stored."},
  };
  // The shared rows end at 0x1A and these begin at 0x25, so neither table overrides the other. A
  // new row should keep to a free number.
  for (const auto& m : kHadoop) addMessage(m.status, m.format);
}

}  // namespace xqk
