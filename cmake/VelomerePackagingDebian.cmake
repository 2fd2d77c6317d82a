# Read by cpack before each package it makes (CPACK_PROJECT_CONFIG_FILE): the .deb depends on
# the packages of the QML modules the window imports, as found now on this machine, besides the
# libraries dpkg-shlibdeps finds.
if(CPACK_GENERATOR STREQUAL "DEB")
    include(${CPACK_VELOMERE_SOURCE_DIR}/cmake/QmlDebianPackages.cmake)
    velomere_qml_debian_packages(qml_packages "${CPACK_VELOMERE_QML_SCANNER}"
                                 "${CPACK_VELOMERE_QML_DIR}" "${CPACK_VELOMERE_SOURCE_DIR}")
    list(JOIN qml_packages ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
endif()
