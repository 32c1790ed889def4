// The grammar of connection-options texts, written once for the getters,
// populate and the table-name builders.
//
// A text is entries separated by a separator byte (runs of it count as one).
// An entry is KEY, optional spaces, "=", optional spaces, VALUE; a key
// followed by spaces and then something else than "=" is dropped and the
// scan goes on at that something. A VALUE that begins with a single or
// double quote runs to the next same quote (not part of it) and may hold
// separators, spaces and "="; a quote never closed ends the scan. Any other
// VALUE runs to the next separator, trailing spaces cut. A key matches a name
// of the same byte length that equals it without regard to case; the last
// occurrence of a name gives its value.
#pragma once

#include <cstdint>
#include <string_view>

namespace dbconopts {

// The value of the name's last occurrence before the scan ends; false when
// the name does not occur with a value.
bool findOption(std::string_view text, std::string_view name, char separator, std::string_view* value);
// The value of the first name of the null-terminated alias table that
// occurs in the text.
bool findAlias(std::string_view text, const char* const* aliases, char separator, std::string_view* value);
// The properties of a JDBC URL or property text: what follows its first
// separator; false when it has none.
bool propertiesOf(std::string_view text, char separator, std::string_view* properties);
// A value read as a decimal number: 0 when it is not one, when it does not
// fit 32 bits or when it is below 1.
int32_t positiveNumber(std::string_view value);

}  // namespace dbconopts
