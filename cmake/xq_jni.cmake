# The Java toolchain (javac, jar, javap) for the Java stand-ins, and the JNI
# headers with the VM library for the JNI modules and the stand-in xqjni.
# Debian 12's openjdk-17-jdk-headless provides both.
find_package(Java 17 REQUIRED COMPONENTS Development)
include(UseJava)
# The VM of the same JDK as javac, wherever JAVA_HOME points.
if(NOT JAVA_HOME)
  get_filename_component(XQ_JAVAC_REAL ${Java_JAVAC_EXECUTABLE} REALPATH)
  get_filename_component(XQ_JDK_BIN ${XQ_JAVAC_REAL} DIRECTORY)
  get_filename_component(JAVA_HOME ${XQ_JDK_BIN} DIRECTORY)
endif()
find_package(JNI REQUIRED)
find_program(XQ_JAVAP javap HINTS ${JAVA_HOME}/bin REQUIRED)

# xq_jni: what a target that calls the VM links. The VM library is a
# load-time dependency found through the build's run path.
get_filename_component(XQ_JVM_LIBRARY_DIR ${JAVA_JVM_LIBRARY} DIRECTORY)
add_library(xq_jni INTERFACE)
target_include_directories(xq_jni SYSTEM INTERFACE ${JNI_INCLUDE_DIRS})
target_link_libraries(xq_jni INTERFACE ${JAVA_JVM_LIBRARY})
target_link_options(xq_jni INTERFACE "LINKER:-rpath,${XQ_JVM_LIBRARY_DIR}")

# The folder laid out like an installation's jar root: the JNI modules build
# their VM's class path from it, and the JNI tests point "ZOV_JAR_ROOT" at it.
set(XQ_JAR_ROOT ${CMAKE_BINARY_DIR}/jars/default)
# The jar roots of the Spark client's variant stand-ins, one folder each.
set(XQ_SPARK_VARIANT_ROOT ${CMAKE_BINARY_DIR}/jars/spark)
# Jar roots of the Hadoop client's variants (HdjzClient without some methods).
set(XQ_HD_VARIANT_ROOT ${CMAKE_BINARY_DIR}/jars/hd)
# The jar roots of the Databricks client's variant stand-ins, one folder each.
set(XQ_DBRIX_VARIANT_ROOT ${CMAKE_BINARY_DIR}/jars/dbrix)
