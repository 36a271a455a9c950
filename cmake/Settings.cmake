# Build-time settings shared by the host and the page. They are the one
# source of truth: the page build receives them from here, never from a copy.

set(QUORVI_SERVICE_URL "http://127.0.0.1:7345" CACHE STRING
    "Base URL (origin only) of the note service")
set(QUORVI_APP_ID "24680" CACHE STRING "Application id sent as X-Auth-AppId (five digits)")
option(QUORVI_WEBDRIVER "Also build quorvi-webdriver, a test executable WebKitWebDriver can drive" OFF)
set(QUORVI_GTK "3" CACHE STRING
    "Toolkit of the window: 3 (GTK 3 + WebKitGTK 4.1, the default) or 4 (GTK 4 + WebKitGTK 6.0)")
set_property(CACHE QUORVI_GTK PROPERTY STRINGS 3 4)
set(QUORVI_EXTRA_CA_FILE "" CACHE FILEPATH
    "Test builds only: one extra CA file trusted by the relay")

# An origin: scheme, host, optional port, nothing after it. Plain http is
# only acceptable on loopback, where nothing crosses a network.
if(NOT QUORVI_SERVICE_URL MATCHES
   "^(https?)://(\\[[0-9A-Fa-f:.]+\\]|[A-Za-z0-9.-]+)(:[0-9]+)?$")
  message(FATAL_ERROR
    "QUORVI_SERVICE_URL must be an origin such as https://notes.example.com "
    "(scheme, host, optional port, no path or trailing slash); got "
    "'${QUORVI_SERVICE_URL}'")
endif()
set(_scheme "${CMAKE_MATCH_1}")
string(TOLOWER "${CMAKE_MATCH_2}" _host)
if(_scheme STREQUAL "http" AND NOT _host MATCHES "^(127\\.0\\.0\\.1|\\[::1\\]|localhost)$")
  message(FATAL_ERROR
    "QUORVI_SERVICE_URL uses plain http on a non-loopback host (${_host}); "
    "use https, or http only with 127.0.0.1, [::1] or localhost")
endif()
if(NOT QUORVI_APP_ID MATCHES "^[0-9][0-9][0-9][0-9][0-9]$")
  message(FATAL_ERROR "QUORVI_APP_ID must be exactly five decimal digits; got '${QUORVI_APP_ID}'")
endif()
if(NOT QUORVI_GTK MATCHES "^[34]$")
  message(FATAL_ERROR "QUORVI_GTK must be 3 (GTK 3 + WebKitGTK 4.1) or 4 (GTK 4 + WebKitGTK 6.0); got '${QUORVI_GTK}'")
endif()
if(QUORVI_EXTRA_CA_FILE AND NOT EXISTS "${QUORVI_EXTRA_CA_FILE}")
  message(FATAL_ERROR "QUORVI_EXTRA_CA_FILE names a file that does not exist: ${QUORVI_EXTRA_CA_FILE}")
endif()

message(STATUS "Quorvi service URL: ${QUORVI_SERVICE_URL}, app id ${QUORVI_APP_ID}, GTK ${QUORVI_GTK}")
