/*
 * Checks the matching of file names against DOS wildcard patterns, and the quick look at a name's
 * first byte that can spare it. A table of single pairs fixes what MatchesName answers; the second
 * test then takes MatchesName as the measure for NamePatterns::MayMatch, which may let through a
 * name that no pattern matches but must not lose one that a pattern does.
 */
#include "cmd/name_match.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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

// A name is turned away at its first byte only when no pattern could match
// it; names that start otherwise are turned away.
TEST(NamePatternsTest, TurnsAwayOnlyNamesNoPatternMatches) {
  const std::vector<std::string> names = {"PARADOX.LCK",
                                          "paradox.lck",
                                          "pdoxusrs.net",
                                          "$PALMEM$",
                                          "$palmem$",
                                          "file019658.dat",
                                          "Dir00_1",
                                          "xparadox.lck",
                                          "\xc4.lck",
                                          "a",
                                          "?"};
  const struct {
    std::vector<std::string> patterns;
    // Exactly the names that MayMatch must refuse. With X* only xparadox.lck gets through, since
    // case folds; a leading * or ? leaves the first byte open, so nothing is refused; an empty
    // pattern, or no pattern, refuses all of these names.
    std::vector<std::string> turned_away;
  } cases[] = {
      {{"paradox.lck", "pdoxusrs.lck", "paradox.net", "pdoxusrs.net",
        "$palmem$"},
       {"file019658.dat", "Dir00_1", "xparadox.lck", "\xc4.lck", "a", "?"}},
      {{"*.net"}, {}},
      {{"?doxusrs.lck"}, {}},
      {{"X*"},
       {"PARADOX.LCK", "paradox.lck", "pdoxusrs.net", "$PALMEM$", "$palmem$",
        "file019658.dat", "Dir00_1", "\xc4.lck", "a", "?"}},
      {{""}, names},
      {{}, names},
  };
  for (const auto& c : cases) {
    const NamePatterns patterns(c.patterns);
    for (const std::string& name : names) {
      bool matched = false;
      for (const std::string& pattern : c.patterns) {
        matched = matched || MatchesName(name, pattern);
      }
      const bool away = std::find(c.turned_away.begin(), c.turned_away.end(),
                                  name) != c.turned_away.end();
      EXPECT_EQ(patterns.MayMatch(name), !away)
          << name << " with " << c.patterns.size() << " patterns";
      // Holds the table itself to account: a name wrongly listed in turned_away would agree with a
      // wrong MayMatch above, but not with MatchesName here.
      if (matched) {
        EXPECT_TRUE(patterns.MayMatch(name)) << name;
      }
    }
  }
}

}  // namespace
}  // namespace kelvane::cmd
