# Builds the page (ui/, a Vite project) into ${QUORVI_PAGE_DIR}. The asset
# table (src/assets) embeds that folder into the executable.
#
# Outputs for other directories:
#   QUORVI_PAGE_DIR    folder of built page files
#   QUORVI_PAGE_STAMP  file touched after each page build (depend on this)
#   quorvi_page        target that builds the page
#
# QUORVI_PAGE_FROM names another build folder of this tree whose page this
# build embeds instead of building its own (a second toolkit's build beside
# the first): quorvi_page then brings that folder's page up to date. Both
# must have the same page settings (service URL, app id).

find_program(NPM_EXECUTABLE npm REQUIRED)

set(QUORVI_PAGE_FROM "" CACHE PATH
  "Build folder whose built page to use instead of building one (same QUORVI_SERVICE_URL and QUORVI_APP_ID)")

set(QUORVI_UI_DIR "${CMAKE_SOURCE_DIR}/ui")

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
set(_settings "${CMAKE_BINARY_DIR}/generated/page_settings.txt")
configure_file("${CMAKE_SOURCE_DIR}/cmake/page_settings.txt.in" "${_settings}" @ONLY)

if(QUORVI_PAGE_FROM)
  get_filename_component(_from "${QUORVI_PAGE_FROM}" ABSOLUTE BASE_DIR "${CMAKE_BINARY_DIR}")
  set(_from_settings "${_from}/generated/page_settings.txt")
  if(NOT EXISTS "${_from}/CMakeCache.txt" OR NOT EXISTS "${_from_settings}")
    message(FATAL_ERROR "QUORVI_PAGE_FROM: ${_from} is not a configured build folder of Quorvi")
  endif()
  file(READ "${_settings}" _ours)
  file(READ "${_from_settings}" _theirs)
  if(NOT _ours STREQUAL _theirs)
    message(FATAL_ERROR "QUORVI_PAGE_FROM: ${_from} builds its page with other settings:\n"
      "${_theirs}this build has:\n${_ours}")
  endif()
  set(QUORVI_PAGE_DIR "${_from}/page")
  set(QUORVI_PAGE_STAMP "${_from}/page.stamp")
  # Runs every time; the other folder rebuilds its page only when a source
  # changed, and the asset table follows its stamp. The settings are compared
  # again in case that folder was configured anew since.
  add_custom_target(quorvi_page
    # Its own make, not a sub-make of this build's (no jobserver to share).
    COMMAND "${CMAKE_COMMAND}" -E env --unset=MAKEFLAGS --unset=MFLAGS --unset=MAKELEVEL
            "${CMAKE_COMMAND}" --build "${_from}" --target quorvi_page
    COMMAND "${CMAKE_COMMAND}" -E compare_files "${_settings}" "${_from_settings}"
    BYPRODUCTS "${QUORVI_PAGE_STAMP}"
    COMMENT "Bringing the page of ${_from} up to date"
    VERBATIM)
  return()
endif()

set(QUORVI_PAGE_DIR "${CMAKE_BINARY_DIR}/page")
set(QUORVI_PAGE_STAMP "${CMAKE_BINARY_DIR}/page.stamp")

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
