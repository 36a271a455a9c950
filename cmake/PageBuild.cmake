# Builds the page (ui/, a Vite project) into ${QUORVI_PAGE_DIR}. The asset
# table (src/assets) embeds that folder into the executable.
#
# Outputs for other directories:
#   QUORVI_PAGE_DIR    folder of built page files
#   QUORVI_PAGE_STAMP  file touched after each page build (depend on this)
#   quorvi_page        target that builds the page

find_program(NPM_EXECUTABLE npm REQUIRED)

set(QUORVI_UI_DIR "${CMAKE_SOURCE_DIR}/ui")
set(QUORVI_PAGE_DIR "${CMAKE_BINARY_DIR}/page")
set(QUORVI_PAGE_STAMP "${CMAKE_BINARY_DIR}/page.stamp")

# npm writes node_modules/.package-lock.json after a successful install, so
# it doubles as the stamp: every build folder shares one node_modules.
set(_installed "${QUORVI_UI_DIR}/node_modules/.package-lock.json")
add_custom_command(
  OUTPUT "${_installed}"
  COMMAND "${NPM_EXECUTABLE}" ci --no-audit --no-fund --loglevel=error
  DEPENDS "${QUORVI_UI_DIR}/package.json" "${QUORVI_UI_DIR}/package-lock.json"
  WORKING_DIRECTORY "${QUORVI_UI_DIR}"
  COMMENT "Installing the page's npm packages (npm ci)"
  VERBATIM)

# A change of a build setting must rebuild the page as well as the host.
configure_file("${CMAKE_SOURCE_DIR}/cmake/page_settings.txt.in"
               "${CMAKE_BINARY_DIR}/generated/page_settings.txt" @ONLY)

file(GLOB_RECURSE _page_sources CONFIGURE_DEPENDS
  "${QUORVI_UI_DIR}/src/*" "${QUORVI_UI_DIR}/public/*")
list(APPEND _page_sources
  "${QUORVI_UI_DIR}/index.html" "${QUORVI_UI_DIR}/vite.config.js"
  "${CMAKE_BINARY_DIR}/generated/page_settings.txt")

add_custom_command(
  OUTPUT "${QUORVI_PAGE_STAMP}"
  COMMAND "${CMAKE_COMMAND}" -E rm -rf "${QUORVI_PAGE_DIR}"
  COMMAND "${CMAKE_COMMAND}" -E env
          "QUORVI_SERVICE_URL=${QUORVI_SERVICE_URL}"
          "QUORVI_APP_ID=${QUORVI_APP_ID}"
          "QUORVI_PAGE_OUT_DIR=${QUORVI_PAGE_DIR}"
          "${NPM_EXECUTABLE}" run --silent build
  COMMAND "${CMAKE_COMMAND}" -E touch "${QUORVI_PAGE_STAMP}"
  DEPENDS "${_installed}" ${_page_sources}
  WORKING_DIRECTORY "${QUORVI_UI_DIR}"
  COMMENT "Building the page with Vite"
  VERBATIM)

add_custom_target(quorvi_page DEPENDS "${QUORVI_PAGE_STAMP}")
