// The logging facility's XML configuration, read through the XML extension.
//
//   <configuration>
//     <appender name="sock" class="SocketAppender">
//       <param name="runMode" value="consumer"/>       options: the facility's own
//       <layout class="PatternLayout">                  (threshold, SSL files), the
//         <param name="ConversionPattern" value="%m"/>  rest to the appender
//       </layout>                                       or <layout class="JsonLayout"/>
//       <constants>...</constants>                      any other element: the
//     </appender>                                       appender's XML option
//     <logger name="App.x" level="DEBUG"><appender-ref ref="sock"/></logger>
//     <root level="INFO"><appender-ref ref="sock"/></root>
//   </configuration>
//
// A document that does not parse, an unknown element, class or option, a
// refused XML option or a failed activation fails the whole configuration:
// every appender it made is released and no logger is changed.
#pragma once

#include <string>
#include <vector>

#include "xq/logfacility.h"

namespace xqk {

struct ConfigureOptions {
  bool activate = true;              // activate each appender once it is configured
  std::vector<std::string> classes;  // the appender classes allowed; empty: all
};

// Applies a configuration document (UTF-8 XML text). On success it replaces
// the configuration applied before.
XQStatus configureLogging(const std::string& document, const ConfigureOptions& options = {});
// An appender of the applied configuration by name, or null.
XQAppender* configuredAppender(const std::string& name);
// Detaches the configuration's appenders from their loggers and drops the
// configuration's holds.
void releaseConfiguration();

}  // namespace xqk
