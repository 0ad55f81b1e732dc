#pragma once

#include <array>
#include <string_view>

// The names of the lock files, in the order the drives are searched for
// them. Names are compared without regard to case (a to z only).
namespace kelvane {

inline constexpr std::array<std::string_view, 5> kNameList = {
    "paradox.lck", "pdoxusrs.lck", "paradox.net", "pdoxusrs.net", "$palmem$"};

// The two a directory lock concerns: the users' lock, whose bytes make it a
// directory lock, and the PARADOX.LCK spared beside it.
inline constexpr std::string_view kParadoxLockName = kNameList[0];
inline constexpr std::string_view kUsersLockName = kNameList[1];

}  // namespace kelvane
