# Where `cmake --install` puts Quorvi so that a freedesktop desktop finds it:
# the executable, the desktop entry, the icons in the hicolor theme and the
# AppStream metainfo. Two components, one per Debian package (Packaging.cmake):
#   quorvi   the desktop application
#   notesvc  the reference note service
# The test executable quorvi-webdriver is never installed.

include(GNUInstallDirs)

# The application's reverse-domain identifier: the desktop entry's id, the
# icon name and the metainfo id. The host sets the same string as its program
# name, which becomes the window class the desktop entry's StartupWMClass
# names.
set(QUORVI_IDENTIFIER "com.plumtic.note")

# Directories the install makes are readable by everyone whatever the
# builder's umask; they end up in the packages as they are.
if(NOT DEFINED CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS)
  set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
      OWNER_READ OWNER_WRITE OWNER_EXECUTE
      GROUP_READ GROUP_EXECUTE
      WORLD_READ WORLD_EXECUTE)
endif()

set(_linux_data "${PROJECT_SOURCE_DIR}/packaging/linux")
set(_icons "${PROJECT_SOURCE_DIR}/icons")
set(_hicolor "${CMAKE_INSTALL_DATADIR}/icons/hicolor")

install(TARGETS quorvi RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT quorvi)

install(FILES "${_linux_data}/${QUORVI_IDENTIFIER}.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications" COMPONENT quorvi)
install(FILES "${_linux_data}/${QUORVI_IDENTIFIER}.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo" COMPONENT quorvi)

# Icon themes look icons up by name, so every size carries the identifier.
foreach(_icon IN ITEMS "32x32.png:32x32" "128x128.png:128x128" "128x128@2x.png:256x256")
  string(REPLACE ":" ";" _icon "${_icon}")
  list(GET _icon 0 _file)
  list(GET _icon 1 _size)
  install(FILES "${_icons}/${_file}" DESTINATION "${_hicolor}/${_size}/apps"
          RENAME "${QUORVI_IDENTIFIER}.png" COMPONENT quorvi)
endforeach()
install(FILES "${_icons}/icon.svg" DESTINATION "${_hicolor}/scalable/apps"
        RENAME "${QUORVI_IDENTIFIER}.svg" COMPONENT quorvi)

if(TARGET notesvc)
  install(TARGETS notesvc RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT notesvc)
endif()
