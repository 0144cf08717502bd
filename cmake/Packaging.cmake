# The Debian packages (CPack DEB): czetlina-common, czetlina-server, czetlina-client, czetlina-demo.
# Included by cmake/Install.cmake, which sets the components and CZ_LIBRARIES_<component>.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME czetlina)
set(CPACK_PACKAGE_VENDOR "CZetlina")
set(CPACK_PACKAGE_CONTACT "Equipo CZetlina <czetlina@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Informes de nómina CZetlina")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL common server client demo)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_RELEASE "")
# Debian ships stripped programs and libraries.
set(CPACK_STRIP_FILES ON)

# Dependencies from the libraries each package's files actually link; dpkg-shlibdeps looks for our
# own libraries in the private folder of this package and of czetlina-common (the component folders
# lie side by side under cpack's staging folder, which is its working folder).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(cz_private_staged "${CPACK_PACKAGING_INSTALL_PREFIX}/${CZ_INSTALL_PRIVATE_LIBDIR}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ".${cz_private_staged}" "../common${cz_private_staged}")

set(cz_exact "(= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_COMMON_PACKAGE_NAME czetlina-common)
set(CPACK_COMPONENT_COMMON_DESCRIPTION "Informes de nómina CZetlina: bibliotecas compartidas
 Bibliotecas privadas de CZetlina que usan el servidor, el cliente y los datos de demostración.")

# Qt's SQL drivers are plugins loaded at run time, invisible to dpkg-shlibdeps: named by hand in
# every package whose programs open a database. libpq is taken from the PostgreSQL driver by soname.
set(cz_sql_drivers "libqt6sql6-sqlite, libqt6sql6-psql, libpq5")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME czetlina-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "czetlina-common ${cz_exact}, ${cz_sql_drivers}, adduser")
set(CPACK_COMPONENT_SERVER_DESCRIPTION "Informes de nómina CZetlina: servidor de aplicaciones
 El servicio vzetlina-server (unidad de systemd, usuario de sistema czetlina) y la orden de
 administración czetlina-admin (esquema, usuarios y permisos por empresa).")
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/server/postinst
               ${PROJECT_BINARY_DIR}/packaging/server/postinst COPYONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/server/prerm
               ${PROJECT_BINARY_DIR}/packaging/server/prerm COPYONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/server/postrm
               ${PROJECT_BINARY_DIR}/packaging/server/postrm COPYONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/server/conffiles
               ${PROJECT_BINARY_DIR}/packaging/server/conffiles COPYONLY)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${PROJECT_BINARY_DIR}/packaging/server/postinst ${PROJECT_BINARY_DIR}/packaging/server/prerm
    ${PROJECT_BINARY_DIR}/packaging/server/postrm ${PROJECT_BINARY_DIR}/packaging/server/conffiles)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME czetlina-client)
# The client shows Qt's own dialogs in Spanish; the reports name Arial, which the fontconfig file
# compiled into the report engine maps to Liberation.
set(CPACK_DEBIAN_CLIENT_PACKAGE_DEPENDS
    "czetlina-common ${cz_exact}, ${cz_sql_drivers}, qt6-translations-l10n, fonts-liberation")
set(CPACK_COMPONENT_CLIENT_DESCRIPTION "Informes de nómina CZetlina: cliente de escritorio
 El cliente velora-client, la orden czetlina-batch (lotes de PDF) y el módulo libCZetlina.so.")

set(CPACK_DEBIAN_DEMO_PACKAGE_NAME czetlina-demo)
set(CPACK_DEBIAN_DEMO_PACKAGE_DEPENDS "czetlina-common ${cz_exact}, ${cz_sql_drivers}")
set(CPACK_COMPONENT_DEMO_DESCRIPTION "Informes de nómina CZetlina: base de datos de demostración
 La orden czetlina-demo-db, que escribe la base de demostración en SQLite o PostgreSQL.")

include(CPack)
