# Exchange tests against real loopback servers
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
add_library(relay_test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/support/loopback_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/test_pki.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/tinyproxy.cpp)
target_include_directories(relay_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR}/support)
target_compile_definitions(relay_test_support PRIVATE
  QUORVI_TEST_PKI_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/make_test_pki.sh")
target_link_libraries(relay_test_support
  PUBLIC quorvi_relay GTest::gtest OpenSSL::SSL Threads::Threads
  PRIVATE quorvi_warnings)

add_executable(relay_tests
  ${CMAKE_CURRENT_LIST_DIR}/relay_records_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/relay_exchange_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/relay_tls_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/relay_malformed_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/relay_hostile_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/relay_proxy_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/relay_load_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/relay_soak_test.cpp)
target_link_libraries(relay_tests PRIVATE
  relay_test_support quorvi_relay ZLIB::ZLIB quorvi_warnings GTest::gtest_main)
# Several tests start servers and wait on real sockets.
gtest_discover_tests(relay_tests PROPERTIES TIMEOUT 300)
