# Install rules and the Debian packages (CPack DEB, one package per component), included last by the
# top CMakeLists.txt once every target exists.
#
# Components: server (daemon, admin command, unit, configuration), client (desktop client, batch
# command, module), demo (demo-database writer), common (our shared libraries needed by more than
# one of them). A library goes to the one component whose programs need it, or to common; nothing
# has to be listed by hand, a new cz_library is picked up through the link graph.

set(cz_components server client demo)
set(CZ_PROGRAMS_server vzetlina-server czetlina-admin)
set(CZ_PROGRAMS_client velora-client czetlina-batch)
set(CZ_PROGRAMS_demo czetlina-demo-db)
# The module is loaded with dlopen, so the link graph does not show it: it is named here.
set(CZ_MODULES_client CZetlina)

# _cz_runtime_libraries(OUT target...): our (non-imported) shared libraries the targets need at run
# time, following the link graph through static libraries and shared ones.
function(_cz_runtime_libraries out)
    set(seen "")
    set(queue ${ARGN})
    while(queue)
        list(POP_FRONT queue t)
        if(NOT TARGET ${t})
            continue()
        endif()
        get_target_property(aliased ${t} ALIASED_TARGET)
        if(aliased)
            set(t ${aliased})
        endif()
        get_target_property(imported ${t} IMPORTED)
        if(imported OR t IN_LIST seen)
            continue()
        endif()
        list(APPEND seen ${t})
        get_target_property(link ${t} LINK_LIBRARIES)
        get_target_property(iface ${t} INTERFACE_LINK_LIBRARIES)
        foreach(item IN LISTS link iface)
            if(item MATCHES "^\\$<LINK_ONLY:([^$<>]+)>$")
                set(item ${CMAKE_MATCH_1})
            endif()
            if(item AND NOT item MATCHES "\\$<" AND TARGET ${item})
                list(APPEND queue ${item})
            endif()
        endforeach()
    endwhile()
    set(libs "")
    foreach(t IN LISTS seen)
        get_target_property(type ${t} TYPE)
        if(type STREQUAL "SHARED_LIBRARY")
            list(APPEND libs ${t})
        endif()
    endforeach()
    set(${out} ${libs} PARENT_SCOPE)
endfunction()

# ---- which component ships which library -------------------------------------------------------
get_property(cz_registered GLOBAL PROPERTY CZ_SHARED_LIBRARIES)
set(cz_all_libraries "")
foreach(c IN LISTS cz_components)
    set(roots ${CZ_PROGRAMS_${c}} ${CZ_MODULES_${c}})
    _cz_runtime_libraries(libs_${c} ${roots})
    list(REMOVE_ITEM libs_${c} ${CZ_MODULES_${c}})
    list(APPEND cz_all_libraries ${libs_${c}})
endforeach()
list(REMOVE_DUPLICATES cz_all_libraries)

set(CZ_LIBRARIES_common "")
foreach(c IN LISTS cz_components)
    set(CZ_LIBRARIES_${c} "")
endforeach()
foreach(lib IN LISTS cz_all_libraries)
    set(owners "")
    foreach(c IN LISTS cz_components)
        if(lib IN_LIST libs_${c})
            list(APPEND owners ${c})
        endif()
    endforeach()
    list(LENGTH owners n)
    if(n EQUAL 1)
        list(APPEND CZ_LIBRARIES_${owners} ${lib})
    else()
        list(APPEND CZ_LIBRARIES_common ${lib})
    endif()
    # A shared library added without cz_library still gets our name, version and rpath.
    if(NOT lib IN_LIST cz_registered)
        cz_shared_library(${lib})
    endif()
endforeach()

# ---- programs, module and libraries ------------------------------------------------------------
foreach(c IN LISTS cz_components)
    foreach(p IN LISTS CZ_PROGRAMS_${c})
        if(TARGET ${p})
            install(TARGETS ${p} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${c})
        endif()
    endforeach()
    foreach(m IN LISTS CZ_MODULES_${c})
        if(TARGET ${m})
            # The module lies among our libraries and keeps its plain file name: it is loaded by name.
            set_target_properties(${m} PROPERTIES BUILD_RPATH "$ORIGIN" INSTALL_RPATH "$ORIGIN")
            install(TARGETS ${m} LIBRARY DESTINATION ${CZ_INSTALL_PRIVATE_LIBDIR} COMPONENT ${c})
        endif()
    endforeach()
endforeach()
foreach(c IN ITEMS common ${cz_components})
    if(CZ_LIBRARIES_${c})
        install(TARGETS ${CZ_LIBRARIES_${c}}
                LIBRARY DESTINATION ${CZ_INSTALL_PRIVATE_LIBDIR} COMPONENT ${c} NAMELINK_SKIP)
    endif()
    list(JOIN CZ_LIBRARIES_${c} " " shown)
    message(STATUS "Paquete czetlina-${c}: bibliotecas ${shown}")
endforeach()

# ---- man pages: whatever docs/man holds, gzipped, in the component of the program they describe ----
file(GLOB cz_man_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/*.1)
set(cz_man_outputs "")
foreach(page IN LISTS cz_man_pages)
    get_filename_component(topic ${page} NAME_WE)
    set(gz ${PROJECT_BINARY_DIR}/man/${topic}.1.gz)
    add_custom_command(OUTPUT ${gz}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
        COMMAND gzip -9 -n -c ${page} > ${gz}
        DEPENDS ${page} VERBATIM)
    list(APPEND cz_man_outputs ${gz})
    set(man_component common)
    foreach(c IN LISTS cz_components)
        if(topic IN_LIST CZ_PROGRAMS_${c})
            set(man_component ${c})
        endif()
    endforeach()
    install(FILES ${gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${man_component})
endforeach()
add_custom_target(cz_man_pages ALL DEPENDS ${cz_man_outputs})

# ---- the daemon's configuration and systemd unit ---------------------------------------------------
# Their folders depend on the prefix, which cpack sets when it installs: decided by a script then.
set(cz_conf ${PROJECT_SOURCE_DIR}/packaging/vzetlina-server.conf)
set(cz_unit ${PROJECT_SOURCE_DIR}/packaging/systemd/vzetlina-server.service)
configure_file(${PROJECT_SOURCE_DIR}/cmake/InstallServerFiles.cmake.in
               ${PROJECT_BINARY_DIR}/packaging/InstallServerFiles.cmake @ONLY)
install(SCRIPT ${PROJECT_BINARY_DIR}/packaging/InstallServerFiles.cmake COMPONENT server)

# What the install needs built, and no more (scripts/package.sh builds only this).
set(cz_installed cz_man_pages)
foreach(c IN LISTS cz_components)
    foreach(t IN LISTS CZ_PROGRAMS_${c} CZ_MODULES_${c})
        if(TARGET ${t})
            list(APPEND cz_installed ${t})
        endif()
    endforeach()
endforeach()
add_custom_target(cz_installed DEPENDS ${cz_installed})

include(cmake/Packaging.cmake)
