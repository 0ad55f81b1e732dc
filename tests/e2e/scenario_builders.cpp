#include "tests/e2e/scenario_builders.h"

#include <utility>

namespace kelvane::testing {

TreeEntry File(std::string path, std::string bytes) {
  return {.path = std::move(path), .bytes = std::move(bytes)};
}

TreeEntry ReadOnly(std::string path, std::string bytes) {
  return {
      .path = std::move(path), .bytes = std::move(bytes), .read_only = true};
}

TreeEntry Directory(std::string path) {
  return {.path = std::move(path), .directory = true};
}

TreeEntry Link(std::string path, std::string target) {
  return {.path = std::move(path), .link_to = std::move(target)};
}

TreeEntry HardLink(std::string path, std::string existing) {
  return {.path = std::move(path), .hard_link_to = std::move(existing)};
}

TreeEntry Fifo(std::string path) {
  return {.path = std::move(path), .fifo = true};
}

}  // namespace kelvane::testing
