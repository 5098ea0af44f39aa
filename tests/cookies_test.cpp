/*
 * Checks the cookie helpers against tables. MergeCookies takes both strings by pointer, returns
 * the merge and writes it back into the old string. The new string keeps only its own items, with
 * the spaces around them removed. CookieName and CookieNameInList pick out a name and look it up.
 */
#include "web/cookies.h"

#include <gtest/gtest.h>

namespace kestrin {
namespace {

TEST(Cookies, MergeRewritesBothVariables) {
  struct Row {
    Text oldIn;
    Text newIn;
    Text merged;
    Text newOut;
  };
  // Row one traced: the new b=3 and c=4 come first, the old b=2 drops because b is named anew, and
  // the old a=1 follows. Names and the deleted marker compare case-sensitively, so A=1 survives
  // and x=DELETED is kept.
  const Row rows[] = {
      {"a=1; b=2", "b=3; c=4", "b=3; c=4; a=1", "b=3;c=4"},
      {"a=1; b=2", "a=deleted", "b=2", "a=deleted"},
      {"a=1", "a=deleted; a=5", "a=5", "a=deleted;a=5"},
      {"a=1; a=2", "", "a=1", ""},
      {"", "x=1", "x=1", "x=1"},
      {"", "", "", ""},
      {"k = v", "", "k=v", ""},
      {"", "a=1; a=1", "a=1", "a=1;a=1"},
      {"", "a=1; a=2", "a=1; a=2", "a=1;a=2"},
      {"A=1", "a=2", "a=2; A=1", "a=2"},
      {"flag", "flag=1", "flag=1", "flag=1"},
      {"x=1", "x=DELETED", "x=DELETED", "x=DELETED"},
      {"x=1", "=deleted", "x=1", "=deleted"},
      {"a=1;", "b=2", "b=2; a=1", "b=2"},
      {";a=1", "b=2", "b=2; ; a=1", "b=2"},
      // Beyond the table: full-width spaces go too, a sent deleted item goes,
      // and an empty item at the end of the merge leaves no separator behind.
      {"a\xA1\xA1=\xA1\xA1"
       "1",
       "b =2", "b=2; a=1", "b=2"},
      {"s=deleted; t=1", "", "t=1", ""},
      {"", "b=2;;", "b=2", "b=2;;"},
      {"deleted", "", "deleted", ""},  // shorter than the marker: compared whole
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("old='" + r.oldIn + "' new='" + r.newIn + "'");
    Text oldCookies = r.oldIn;
    Text newCookies = r.newIn;
    EXPECT_EQ(MergeCookies(&oldCookies, &newCookies), r.merged);
    EXPECT_EQ(oldCookies, r.merged);
    EXPECT_EQ(newCookies, r.newOut);
  }
}

// The name is the text before the first equals sign, trimmed, or the whole item without one. List
// lookups are case-sensitive, and an empty item matches an empty name.
TEST(Cookies, NameAndNameInList) {
  EXPECT_EQ(CookieName(" sid = 1=2"), "sid");
  EXPECT_EQ(CookieName("flag"), "flag");
  EXPECT_EQ(CookieName("=v"), "");
  EXPECT_EQ(CookieName("\xA1\xA1n\xA1\xA1=v"), "n");
  EXPECT_TRUE(CookieNameInList({"a=1", " b =2"}, "b"));
  EXPECT_FALSE(CookieNameInList({"a=1", "B=2"}, "b"));
  EXPECT_FALSE(CookieNameInList({}, ""));
  EXPECT_TRUE(CookieNameInList({"x=1", ""}, ""));
}

}  // namespace
}  // namespace kestrin
