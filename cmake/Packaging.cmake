# Debian packages made with CPack from the install rules of Install.cmake:
#   cpack -G DEB        (in the build folder)
# gives quorvi_<version>-1_<arch>.deb (the desktop application) and
# quorvi-notesvc_<version>-1_<arch>.deb (the reference note service).
# Their dependencies come from the executables themselves (dpkg-shlibdeps),
# so installing the .deb with apt-get pulls in WebKitGTK and the rest.

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "quorvi")
set(CPACK_PACKAGE_VENDOR "Quorvi developers")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
# Placeholder contact: the project has no public address yet.
set(CPACK_PACKAGE_CONTACT "Quorvi developers <quorvi@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
# Packages carry no debugging information; the build folder keeps it.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL quorvi)
if(TARGET notesvc)
  list(APPEND CPACK_COMPONENTS_ALL notesvc)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE "xz")

set(CPACK_DEBIAN_QUORVI_PACKAGE_NAME "quorvi")
set(CPACK_DEBIAN_QUORVI_PACKAGE_SECTION "utils")
# The relay verifies the note service against the system's trust store;
# the interface's texts are Chinese and need a font that covers them.
set(CPACK_DEBIAN_QUORVI_PACKAGE_DEPENDS "ca-certificates")
set(CPACK_DEBIAN_QUORVI_PACKAGE_RECOMMENDS "fonts-noto-cjk | fonts-wqy-microhei | fonts-wqy-zenhei")
set(CPACK_DEBIAN_QUORVI_DESCRIPTION
"desktop client for short notes kept in a note service
Quorvi opens one small window: sign in by scanning a QR code, see your
notes as cards, type a thought and press Enter to publish it, delete a note
from its card's menu. Its interface is in Chinese.
.
This build talks to ${QUORVI_SERVICE_URL}.")

set(CPACK_DEBIAN_NOTESVC_PACKAGE_NAME "quorvi-notesvc")
set(CPACK_DEBIAN_NOTESVC_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_NOTESVC_DESCRIPTION
"reference note service for Quorvi
notesvc is a small HTTP note service with QR-code sign-in that the Quorvi
desktop client can talk to. It keeps its notes and users in an SQLite
database and is meant for development, testing and demonstrations.")

include(CPack)
