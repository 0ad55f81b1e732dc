#include "cmd/name_match.h"

#include <gtest/gtest.h>

namespace kelvane::cmd {
namespace {

TEST(MatchesNameTest, CaseOfAToZAndDosWildcards) {
  const struct {
    const char* name;
    const char* pattern;
    bool matches;
  } cases[] = {
      {"PARADOX.LCK", "paradox.lck", true},
      {"Paradox.Lck", "PARADOX.LCK", true},
      {"PARADOX.LCKX", "paradox.lck", false},
      {"XPARADOX.LCK", "paradox.lck", false},
      {"$PALMEM$", "$palmem$", true},
      {"pdoxusrs.net", "*.net", true},
      {"pdoxusrs.net", "pdox????.net", true},
      {"pdoxusr.net", "pdox????.net", false},
      {"anything", "*.*", true},
      {"a.b.c", "*.c", true},
      {"abc", "a*b*c", true},
      {"abxc", "a*b*d", false},
      {"", "*", true},
      // Only a to z fold: the Kelvin sign and the long s are other letters.
      {"PARADO\xe2\x84\xaa.LCK", "paradox.lck", false},
      {"PDOXU\xc5\xbfRS.LCK", "pdoxusrs.lck", false},
      {"\xe4.LCK", "\xc4.lck", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchesName(c.name, c.pattern), c.matches)
        << c.name << " ~ " << c.pattern;
  }
}

}  // namespace
}  // namespace kelvane::cmd
