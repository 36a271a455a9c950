# URL parser and scope (quorvi_url)
add_library(quorvi_url STATIC
  ${CMAKE_CURRENT_LIST_DIR}/url.cpp
  ${CMAKE_CURRENT_LIST_DIR}/url_host.cpp
  ${CMAKE_CURRENT_LIST_DIR}/url_percent.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scope.cpp)
target_include_directories(quorvi_url PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(quorvi_url PUBLIC PkgConfig::ICU quorvi_text PRIVATE quorvi_warnings)
