#include "test_pki.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace quorvi::relay::testing {

const TestPki& TestPki::get() {
  static const TestPki pki;
  return pki;
}

TestPki::TestPki() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "quorvi-relay-pki-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  const std::string command =
      std::string("sh '") + QUORVI_TEST_PKI_SCRIPT + "' '" + dir_ + "' >/dev/null";
  if (std::system(command.c_str()) != 0) {
    throw std::runtime_error("making the test certificates failed: " + command);
  }
}

TestPki::~TestPki() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

}  // namespace quorvi::relay::testing
