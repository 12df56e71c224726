# Debian packages made by CPack: ferrowyn (the game) and ferrowyn-server (with its systemd
# unit). From a Release build without tests:
#   cmake -S . -B build/package -DCMAKE_BUILD_TYPE=Release -DFERROWYN_BUILD_TESTS=OFF \
#         -DFERROWYN_BUILD_BENCH=OFF -DCMAKE_INSTALL_PREFIX=/usr
#   cmake --build build/package -j2 && (cd build/package && cpack -G DEB)
include(GNUInstallDirs)

install(TARGETS ferrowyn RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT client)
if(FERROWYN_BUILD_SERVER)
    install(TARGETS ferrowyn-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/ferrowyn-server.service DESTINATION lib/systemd/system
            COMPONENT server)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/ferrowyn-server.default DESTINATION /etc/default
            RENAME ferrowyn-server COMPONENT server)
endif()

set(CPACK_PACKAGE_NAME ferrowyn)
set(CPACK_PACKAGE_VENDOR "Ferrowyn")
set(CPACK_PACKAGE_CONTACT "Ferrowyn developers <dev@ferrowyn.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME ferrowyn)
set(CPACK_COMPONENT_CLIENT_DESCRIPTION "Ferrowyn: an idle economy game for the text terminal (French UI)")
set(CPACK_DEBIAN_SERVER_PACKAGE_NAME ferrowyn-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
set(CPACK_COMPONENT_SERVER_DESCRIPTION "ferrowyn-server: accounts, cloud saves and updates of Ferrowyn")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/postinst ${PROJECT_SOURCE_DIR}/packaging/prerm
    ${PROJECT_SOURCE_DIR}/packaging/conffiles)
set(CPACK_COMPONENTS_ALL client)
if(FERROWYN_BUILD_SERVER)
    list(APPEND CPACK_COMPONENTS_ALL server)
endif()
include(CPack)
