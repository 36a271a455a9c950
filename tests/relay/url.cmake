# URL parser and scope tests against the WHATWG conformance data kept in
# tests/data/wpt-url.
set(QUORVI_WPT_URL_DATA "${PROJECT_SOURCE_DIR}/tests/data/wpt-url")
add_executable(url_tests
  ${CMAKE_CURRENT_LIST_DIR}/url_wpt_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/url_helpers_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scope_test.cpp)
target_compile_definitions(url_tests PRIVATE
  QUORVI_WPT_URL_DATA="${QUORVI_WPT_URL_DATA}")
target_link_libraries(url_tests PRIVATE quorvi_url quorvi_warnings nlohmann_json::nlohmann_json
  GTest::gtest_main)
gtest_discover_tests(url_tests)
