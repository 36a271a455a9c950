// Certificates made with openssl for this test run (make_test_pki.sh), in a
// temporary folder that is removed when the tests end.
#pragma once

#include <string>

namespace quorvi::relay::testing {

class TestPki {
 public:
  // Made on first use, once per test program.
  static const TestPki& get();

  // The test root that relays under test trust.
  std::string ca_file() const { return file("ca.crt"); }
  // "{name}.crt" / "{name}.key" of make_test_pki.sh.
  std::string certificate(const std::string& name) const { return file(name + ".crt"); }
  std::string key(const std::string& name) const { return file(name + ".key"); }

  TestPki(const TestPki&) = delete;
  TestPki& operator=(const TestPki&) = delete;
  ~TestPki();

 private:
  TestPki();
  std::string file(const std::string& name) const { return dir_ + "/" + name; }
  std::string dir_;
};

}  // namespace quorvi::relay::testing
