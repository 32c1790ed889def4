// Walkthrough of the JSON document writer: a document holding every value
// class, rendered compact and pretty, streamed through a small buffer, and
// the escaping operations.
#include <cmath>
#include <string>

#include "../xqcjson/src/xqcjson.h"
#include "walkthrough.h"
#include "xq/status.h"

using namespace xq;

namespace {


// Gives the number of steps that failed, or 1 when one of the four extensions did not load. The
// values come from the instance, string and dictionary extensions and live in one pool, and the
// JSON extension writes them out in two forms, whole and in pieces, which must agree byte for
// byte.
int runJsonWriter(XQHndlp h) {
  auto* ext = loadExtension<XQCJsonExt>(h, U"xqcjson");
  auto* s = loadExtension<XQStringExt>(h, U"xqstring");
  auto* d = loadExtension<XQDictionaryExt>(h, U"xqdictionary");
  auto* in = loadExtension<XQInstanceExt>(h, U"xqinstance");
  if (!ext || !s || !d || !in) return 1;
  XQPool* pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, nullptr, "walkthrough pool");
  int failures = 0;
  JsonDoc* doc = nullptr;
  const JsonDocParms parms{nullptr, 0, nullptr, nullptr, nullptr};
  ext->jsonDocInitialize(ext, &parms, &doc);
  // Hands a value to the document and then drops the caller's reference, so v must not be used
  // after add. The length -1 stands for a key that ends at its null character.
  auto add = [&](const char* key, void* v) {
    doc->addValue(doc, key, -1, v);
    xqobj::release(v);
  };
  // One variable serves for all the values. The comma operator runs the create call to its end
  // before add reads v, so the order within each of these lines matters.
  void* v = nullptr;
  in->createBoolean(in, pool, 1, &v), add("bool", v);
  in->createInt32(in, pool, -7, &v), add("int32", v);
  in->createUInt64(in, pool, 18446744073709551615ULL, &v), add("uint64", v);
  in->createDouble(in, pool, 0.5, &v), add("double", v);
  // The 2 is the number of decimals kept: 3.14159 is expected as 3.14 in the text.
  in->createNumeric(in, pool, 3.14159, 0, 2, 0, &v), add("numeric", v);
  // JSON has no number for NaN, so the text is expected to hold the string "nan" instead.
  in->createDouble(in, pool, NAN, &v), add("nan", v);
  // The length counts UTF-8 bytes: 5 for the first word with its two-byte letter, 1 for the space
  // and 8 for the quoted word make 14.
  s->u8FromU8(s, &v, pool, "caf\xC3\xA9 \"quoted\"", 14, 1), add("text", v);
  XQArrayObj* arr = nullptr;
  d->createArray(d, pool, nullptr, 0, &arr);
  add("empty", arr);
  const char32_t x[] = U"tab\there";
  // Here the length counts characters, not bytes: three, the tab and four make 8. The tab comes
  // out as a backslash and a t.
  doc->addXQText(doc, "xq", -1, reinterpret_cast<const XQChar*>(x), 8);

  void* out = nullptr;
  doc->getBuffer(doc, pool, JSONDOC_ENC_UTF8, &out);
  auto* text = static_cast<XQStringObj*>(out);
  const std::string compact(static_cast<const char*>(text->text), static_cast<size_t>(text->length));
  xqobj::release(out);
  // The double is expected right-aligned in a field of 32 characters, so 29 blanks stand before
  // the three characters of 0.5.
  const std::string pad(29, ' ');
  failures += !showStep("compact", compact,
                        "{\"bool\":true,\"int32\":-7,\"uint64\":18446744073709551615,\"double\":" + pad +
                            "0.5,\"numeric\":3.14,\"nan\":\"nan\",\"text\":\"caf\xC3\xA9 \\\"quoted\\\"\","
                            "\"empty\":[],\"xq\":\"tab\\there\"}");

  JsonBufferStream* st = doc->getBufferStream(doc, 0);
  std::string streamed;
  char buf[16];
  int pieces = 0;
  // n goes in as the room in buf and comes back as the bytes delivered. The last piece can arrive
  // together with XQS_END, so the bytes are appended before the status is looked at. The expected
  // text has 177 bytes, which takes at least 12 pieces of 16.
  for (XQStatus rc = 0; rc == 0; ++pieces) {
    int64_t n = sizeof buf;
    rc = st->getBuffer(st, buf, &n);
    streamed.append(buf, static_cast<size_t>(n));
    if (rc != 0 && rc != XQS_END) break;
  }
  st->destroy(st);
  failures += !showStep("streamed in 16-byte pieces", streamed == compact ? "same text" : streamed, "same text");
  std::printf("   (%d pieces)\n", pieces);

  JsonDoc* pretty = nullptr;
  XQDictionaryObj* root = nullptr;
  d->createEmpty(d, pool, 1, &root);
  in->createInt64(in, pool, 1, &v);
  root->setObject(root, "a", 1, v);
  xqobj::release(v);
  // This document starts from an existing dictionary, where the first one was given none and was
  // filled through its own methods. The dictionary is released after the document that was built
  // on it.
  const JsonDocParms prettyParms{root, JSONDOC_PRETTY, nullptr, nullptr, nullptr};
  ext->jsonDocInitialize(ext, &prettyParms, &pretty);
  pretty->getBuffer(pretty, pool, JSONDOC_ENC_UTF8, &out);
  text = static_cast<XQStringObj*>(out);
  failures += !showStep("pretty", std::string(static_cast<const char*>(text->text), text->length), "{\n   \"a\" : 1\n}");
  xqobj::release(out);
  pretty->destroy(pretty);
  xqobj::release(root);

  char* esc = nullptr;
  int64_t n = 0;
  ext->jsonEscapeStringU8(ext, pool, "a/b\t\x01\x7f", 6, &esc, &n);
  failures += !showStep("escape", std::string(esc, static_cast<size_t>(n)), "a\\/b\\t\\u0001\\u007f");
  failures += !showStep("needs escape", std::to_string(ext->jsonNeedsEscapeU8(ext, "plain", 5)), "0");

  // The document goes before the pool its values were created in, and the extensions go last
  // because they made those objects.
  doc->destroy(doc);
  destroyObject(pool);
  destroyObject(in);
  destroyObject(d);
  destroyObject(s);
  destroyObject(ext);
  return failures;
}

}  // namespace

XQ_WALKTHROUGH("JSON document writer", runJsonWriter, 80);
