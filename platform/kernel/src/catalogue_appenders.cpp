// Texts of the logging appenders' statuses in the kernel's catalogue.
#include "internal.h"

namespace xqk {

// Hands addMessage a fixed table of status numbers and message formats, one row after another.
// installCatalogue calls it after the kernel's own rows and the file-system rows, and that order
// decides whose text a shared status ends up with. Many formats carry inserts, so code that
// renders such a status must pass arguments that agree with them in number, order and type.
void installAppenderCatalogue() {
  static const struct {
    XQStatus status;
    // Two statuses can share one text: 0x807FC1D5 and 0x807FC1D6 render alike, so only the number
    // tells them apart.
    const char* format;
  } kAppenderMessages[] = {
      {0x807FC1D0, "A quoted option value has no closing quote (quote character U+%04X)."},
      {0x807FC1D1, "The option %U.*s needs a value of type %hs."},
      {0x807FC1D2, "The option needs a value."},
      {0x807FC1D3, "The text is not the name of a logging level."},
      {0x807FC1D4, "No option of that name."},
      {0x807FC1D5, "Option look-up failed."},
      {0x807FC1D6, "Option look-up failed."},
      {0x807FC1D7, "  value %u: %U.*s"},
      {0x807FC1D8, "The value names no entry of the option's list."},
      {0x807FC1D9, "The option %U.*s needs a value of type %hs."},
      {0x807FC414, "%hs: unknown option %U.*s."},
      {0x807FC415, "%hs: option %U.*s cannot take the value %U.*s."},
      {0x807FC7DF, "The socket appender's parameters are not valid."},
      {0x807FC7E0, "The consumer appender %Us does not write events."},
      {0x807FC7E1, "A consumer already exists in this process."},
      {0x807FC7E2, "The consumer's listener stopped."},
      {0x807FC7E3, "The producer could not connect to the consumer."},
      {0x807FC7E4, "The peer's authentication key was refused."},
      {0x807FC7E5, "The peer sent a message out of sequence."},
      {0x807FC7E6, "The peer's capabilities do not match."},
      {0x807FC7E7, "The configuration exchange failed."},
      {0x807FC7E8, "The socket appender's run mode is not valid."},
      // The RabbitMQ client extension's.
      {0x8A3FD201, "A RabbitMQ connection needs a host."},
      {0x8A3FD202, "The connection to the RabbitMQ broker could not be set up."},
      {0x8A3FD203, "The RabbitMQ broker refused the login or the virtual host."},
      {0x8A3FD204, "The RabbitMQ broker closed the channel."},
      {0x8A3FD205, "The RabbitMQ connection was closed."},
      {0x8A3FD206, "The RabbitMQ broker refused a message."},
      {0x8A3FD207, "The RabbitMQ client failed."},
  };
  // No status occurs twice in the table, so the rows may be reordered freely; a duplicate would
  // make their order matter.
  for (const auto& m : kAppenderMessages) addMessage(m.status, m.format);
}

}  // namespace xqk
