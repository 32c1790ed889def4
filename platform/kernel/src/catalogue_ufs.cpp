// Texts of the file-system extension's statuses in the kernel's catalogue.
#include "internal.h"

namespace xqk {

// Passes each row of a fixed table of status numbers and texts to addMessage, as the second step
// of installCatalogue.
void installUfsCatalogue() {
  static const struct {
    XQStatus status;
    const char* format;
  } kUfsMessages[] = {
      {0x9CFFE001, "The store does not know the listed prefix."},
      {0x9CFFE002, "Object not found, or no object information."},
      {0x9CFFE003, "The connection to the store failed."},
      {0x9CFFE004, "The bucket check failed."},
      {0x9CFFE005, "The file-system object is not connected."},
      {0x9CFFE006, "The listing failed."},
      {0x9CFFE009, "The bucket may not be used."},
      {0x9CFFE00A, "The directory has no entries."},
      {0x9CFFE00B, "The path is not exactly one entry."},
      {0x9CFFE00C, "The path is not a directory."},
      {0x9CFFE00D, "The key of the authentication domain could not be read."},
      {0x9CFFE00E, "No key source: no authentication domain, no key and no workload identity."},
  };
  // The formats hold no inserts, so these statuses can be rendered without arguments. An insert
  // added to a row would oblige the code that reports the status to supply one.
  for (const auto& m : kUfsMessages) addMessage(m.status, m.format);
}

}  // namespace xqk
