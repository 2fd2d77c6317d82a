# What a user installs: the app, velomere-cli and velomere-companion (the test tools, the
# simulated phone and the screenshot tool stay in the build tree), the desktop entry and the
# icon on Linux, and the packages CPack makes of them: .deb and .tar.gz on Linux, an NSIS
# installer and a .zip on Windows.

set(VELOMERE_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

install(TARGETS velomere velomere-cli velomere-companion
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        BUNDLE DESTINATION .)

if(WIN32)
    # The licence and the notice beside the programs; the installer shows the licence.
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
    install(FILES ${PROJECT_SOURCE_DIR}/NOTICE DESTINATION . RENAME NOTICE.txt)
    set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
endif()

if(WIN32 AND CMAKE_CROSSCOMPILING)
    # Qt's deploy script refuses a cross build: the build's own step puts the same beside the
    # programs (the Qt libraries, the QML modules the window imports, plugins, MinGW's runtime
    # and the other libraries).
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
                    OUTPUT_VARIABLE VELOMERE_MINGW_STDCXX OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(VELOMERE_MINGW_RUNTIME ${VELOMERE_MINGW_STDCXX} DIRECTORY)
    install(CODE "
        set(VELOMERE_DEPLOY_BIN \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
        set(VELOMERE_DEPLOY_PROGRAMS velomere.exe velomere-cli.exe velomere-companion.exe)
        set(VELOMERE_WINDOWS_KIT \"${VELOMERE_WINDOWS_KIT}\")
        set(VELOMERE_QML_SOURCE_DIR \"${PROJECT_SOURCE_DIR}/src\")
        set(VELOMERE_DLL_DIRS \"${VELOMERE_MINGW_RUNTIME};/usr/x86_64-w64-mingw32/lib\")
        set(CMAKE_OBJDUMP \"${CMAKE_OBJDUMP}\")
        include(\"${PROJECT_SOURCE_DIR}/cmake/WindowsDeploy.cmake\")")
elseif(WIN32 OR APPLE)
    # Windows and macOS have no system Qt: the installed app carries the Qt libraries, the QML
    # modules its files import and their plugins, which Qt's deploy script collects.
    qt_generate_deploy_qml_app_script(TARGET velomere FILENAME_VARIABLE VELOMERE_DEPLOY_SCRIPT)
    install(SCRIPT ${VELOMERE_DEPLOY_SCRIPT})
elseif(UNIX)
    # Linux takes Qt from the distribution (the package's dependencies); only the desktop
    # integration is the app's own. The programs load nothing of their own from a library
    # folder, so they need no search path of their own either.
    set_target_properties(velomere velomere-cli velomere-companion PROPERTIES INSTALL_RPATH "")
    # The licence as Debian keeps it (machine-readable, pointing at the system's copy of the
    # Apache License), and the notice of what the code carries from others.
    install(FILES ${VELOMERE_PACKAGING_DIR}/linux/copyright ${PROJECT_SOURCE_DIR}/NOTICE
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/velomere)
    install(FILES ${VELOMERE_PACKAGING_DIR}/linux/velomere.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${VELOMERE_PACKAGING_DIR}/icons/velomere.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
    foreach(size 16 24 32 48 64 128 256 512)
        install(FILES ${VELOMERE_PACKAGING_DIR}/icons/png/velomere-${size}.png
                DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
                RENAME velomere.png)
    endforeach()
endif()

set(CPACK_PACKAGE_NAME velomere)
set(CPACK_PACKAGE_VENDOR "Velomere")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Move files between a computer and an Android phone")
# In lines short enough for the Debian control file's extended description.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "Velomere shows a folder of the computer and a folder of an Android phone side"
    "by side and copies or moves files between them with progress, retries and a"
    "size check. The phone is reached through adb (USB or adb over Wi-Fi) or through"
    "the Velomere companion app on the local network. Deleted items go to a trash on"
    "their own side and can be restored."
    "."
    "The package also holds velomere-cli, the app's services for scripts, and"
    "velomere-companion, which serves a folder of another computer the way the"
    "companion app serves a phone.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Velomere")
set(CPACK_PACKAGE_EXECUTABLES velomere "Velomere")
set(VELOMERE_PACKAGE_CONTACT "Velomere developers <velomere@example.org>" CACHE STRING
    "Maintainer named in the packages")
set(CPACK_PACKAGE_CONTACT "${VELOMERE_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build/;/\\\\.git/")

if(WIN32)
    set(CPACK_GENERATOR NSIS ZIP)
    set(CPACK_NSIS_DISPLAY_NAME "Velomere")
    set(CPACK_NSIS_PACKAGE_NAME "Velomere")
    set(CPACK_NSIS_MUI_ICON ${VELOMERE_PACKAGING_DIR}/windows/velomere.ico)
    set(CPACK_NSIS_MUI_UNIICON ${VELOMERE_PACKAGING_DIR}/windows/velomere.ico)
    set(CPACK_NSIS_INSTALLED_ICON_NAME "${CMAKE_INSTALL_BINDIR}\\\\velomere.exe")
    set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
    set(CPACK_NSIS_EXECUTABLES_DIRECTORY ${CMAKE_INSTALL_BINDIR})
    set(CPACK_CREATE_DESKTOP_LINKS velomere)
    # x64 only: install under "Program Files", not "Program Files (x86)", with a 64-bit
    # installer (NSIS' default stub is 32-bit, which a 64-bit-only system cannot run).
    set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
    set(CPACK_NSIS_DEFINES "Unicode true\nTarget amd64-unicode")
    set(CPACK_PACKAGE_FILE_NAME "velomere-${PROJECT_VERSION}-win64")
elseif(APPLE)
    set(CPACK_GENERATOR DragNDrop)
else()
    set(CPACK_GENERATOR DEB TGZ)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    # The dependencies come from the build, not from a list kept by hand: dpkg-shlibdeps names
    # the packages of the libraries the programs link (with the versions their symbols need),
    # and at packing time cmake/VelomerePackagingDebian.cmake adds the packages of the QML
    # modules the window imports (loaded at run time, so no library scan can find them).
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    get_target_property(CPACK_VELOMERE_QML_SCANNER Qt6::qmlimportscanner LOCATION)
    set(CPACK_VELOMERE_QML_DIR ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_QML})
    set(CPACK_VELOMERE_SOURCE_DIR ${PROJECT_SOURCE_DIR})
    set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/VelomerePackagingDebian.cmake)
    # adb reaches phones over USB; without it the app still works through the companion app
    # and can download the platform tools itself. The extra platform plugins bring Wayland.
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "adb, qt6-qpa-plugins")
endif()

include(CPack)
