// A booted kernel with the service-event extension loaded, and helpers that
// read what it builds.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "kernel_fixture.h"
#include "xqsvcevent.h"

namespace svctest {

// Where the tests' copy of the module reads tenant key files.
std::string secretsRoot();

// Base64 text as bytes; empty when it is no base64.
std::vector<uint8_t> unbase64(const std::string& s);
// The plaintext of an encrypted envelope's payload, or "<failed>" when the
// tag does not verify.
std::string decrypt(const nlohmann::json& envelope, const std::string& key);

class SvcEventTest : public xqtest::KernelTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  xqk::BootOptions bootOptions() const override;

  // Loads the extension; null when the entry refused. The listeners and
  // senders it hands out are followed: what a test leaves is released (and
  // reported) before the extension is unloaded.
  XQSvcEventExt* load();
  void unload();
  void releaseLeftovers();

  // An object as JSON, through the stand-in writer.
  nlohmann::json toJson(void* obj);
  // A new pool of the test's own.
  XQPool* newPool(const char* name);

  XQSvcEventExt* ext = nullptr;
  XQPool* pool = nullptr;
};

// XQChar text of a literal, kept alive with the test.
inline const XQChar* X(const char32_t* s) { return reinterpret_cast<const XQChar*>(s); }

}  // namespace svctest
