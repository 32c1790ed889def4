// The kernel's status catalogue: the texts of the kernel-wide statuses.
// Modules' own statuses are added by their areas' catalogue files.
#include "internal.h"

namespace xqk {

namespace {
struct Row {
  XQStatus status;
  const char* format;
};

const Row kKernelMessages[] = {
    {XQS_NOMEM, "Out of memory."},
    {XQS_INVALID, "Invalid argument or input."},
    {XQS_UNSUPPORTED, "Not supported or not configured."},
    {XQS_TIMEOUT, "The wait timed out."},
    {XQS_UNAVAILABLE, "The object or service is not available."},
    {XQS_END, "End of stream."},
    {XQS_MSG_NOT_FOUND, "Message id not found."},
    {XQS_TRACK_EXISTS, "An entry under the key exists."},
    {XQS_EXCEPTION, "Exception %d."},
    {XQS_BUFFER_SMALL, "The buffer is too small."},
    {XQS_NAME_NOT_FOUND, "Name not found."},
    {XQS_NO_NLS, "National-language services are not available."},
    {XQS_INVALID_OPTION, "Invalid option value."},
    {XQS_UTF8_TARGET_SMALL, "The target buffer is too small."},
    {XQS_UTF8_REPLACED, "An ill-formed sequence was replaced."},
    {XQS_NO_NUMBER, "No number in the text."},
    {XQS_NUMBER_TOO_LARGE, "The number is too large."},
    {XQS_UTF8_CUT_SHORT, "The source ends inside a sequence."},
    {XQS_BAD_JUSTIFY, "Unknown justification."},
    {XQS_LOCALE_NOT_FOUND, "Locale not found."},
    {XQS_SIMPLE_CASE_USED, "No locale given; simple case mapping used."},
};
}  // namespace

// The file-system extension's statuses (catalogue_ufs.cpp).
void installUfsCatalogue();
// The logging appenders' statuses (catalogue_appenders.cpp); their texts of
// the option statuses replace the kernel's plainer ones.
void installAppenderCatalogue();
// The engine clients' statuses (catalogue_engine.cpp).
void installEngineCatalogue();

void installCatalogue() {
  for (const Row& r : kKernelMessages) addMessage(r.status, r.format);
  installUfsCatalogue();
  installAppenderCatalogue();
  installEngineCatalogue();
}

}  // namespace xqk
