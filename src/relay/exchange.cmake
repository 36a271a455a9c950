# Exchange, client table, workers (quorvi_relay)
find_package(ZLIB REQUIRED)
# The relay hands libcurl its own certificate store (libcurl4-openssl).
find_package(OpenSSL REQUIRED)
add_library(quorvi_relay STATIC
  ${CMAKE_CURRENT_LIST_DIR}/body.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/content_decoding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/errors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exchange.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_request.cpp
  ${CMAKE_CURRENT_LIST_DIR}/proxy_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/relay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/request_record.cpp
  ${CMAKE_CURRENT_LIST_DIR}/response_head.cpp
  ${CMAKE_CURRENT_LIST_DIR}/response_record.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tls_trust.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transfer_failure.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transfer_loop.cpp)
target_include_directories(quorvi_relay PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(quorvi_relay
  PUBLIC quorvi_url quorvi_bridge quorvi_settings nlohmann_json::nlohmann_json PkgConfig::CURL
         Threads::Threads
  PRIVATE ZLIB::ZLIB OpenSSL::SSL OpenSSL::Crypto quorvi_warnings)
