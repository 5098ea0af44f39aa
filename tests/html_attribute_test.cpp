/*
 * Checks that DecodeHtmlAttribute turns &amp;, a few named references (upper-case AMP too) and
 * decimal or hex numeric references into characters, decoding each only once. A reference it will
 * not decode stays as written: an unknown name, no semicolon, no digits, NUL, a surrogate, a value
 * past Unicode, and others the rows list.
 */
#include "job/html_attribute.h"

#include <gtest/gtest.h>

namespace kestrin {
namespace {

TEST(DecodeHtmlAttribute, DecodesCharacterReferences) {
  struct Row {
    const char* note;
    Text value;
    Text decoded;
  };
  const Row rows[] = {
      {"query with &amp;", "a.m4a?x=1&amp;y=2", "a.m4a?x=1&y=2"},
      {"named ones", "&quot;&lt;&gt;&AMP;", "\"<>&"},
      {"decimal and hex", "&#47;a&#x2F;b&#X2f;", "/a/b/"},
      {"leading zeros", "&#0065;", "A"},
      {"to a Chinese character", "&#20070;&#x4E66;", "书书"},
      {"amp is decoded once", "&amp;amp;", "&amp;"},
      {"no semicolon", "&amp x&#65", "&amp x&#65"},
      {"unknown name", "&nbsp;&copy;", "&nbsp;&copy;"},
      {"NUL stays written", "&#0;", "&#0;"},
      {"beyond Unicode", "&#x110000;&#99999999999999;", "&#x110000;&#99999999999999;"},
      {"surrogate", "&#xD800;", "&#xD800;"},
      {"character 936 lacks", "&#x1F600;", "&#x1F600;"},
      {"no digits", "&#;&#x;", "&#;&#x;"},
      {"two-byte character before &", "乗&amp;", "乗&"},
      {"lone &", "a & b", "a & b"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    EXPECT_EQ(DecodeHtmlAttribute(row.value), row.decoded);
  }
}

}  // namespace
}  // namespace kestrin
