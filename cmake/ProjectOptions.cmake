# Compiler settings shared by every target of the project.
option(CZ_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)

# Install layout: the multiarch library folder whatever the prefix (as Debian packages build), and our
# libraries in a private folder below it, since they are no public API.
# Once per build tree: a cache written before (Qt's CMake files include GNUInstallDirs too) may hold
# the plain "lib"; a value given later on the command line is kept.
if(CMAKE_LIBRARY_ARCHITECTURE AND NOT CZ_LIBDIR_DEFAULTED)
    if(NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR} OR CMAKE_INSTALL_LIBDIR STREQUAL "lib")
        set(CMAKE_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}" CACHE PATH "Object code libraries (LIBDIR)" FORCE)
    endif()
    set(CZ_LIBDIR_DEFAULTED ON CACHE INTERNAL "")
endif()
include(GNUInstallDirs)
set(CZ_INSTALL_PRIVATE_LIBDIR "${CMAKE_INSTALL_LIBDIR}/czetlina")
file(RELATIVE_PATH CZ_BIN_TO_PRIVATE_LIBDIR "${CMAKE_INSTALL_FULL_BINDIR}"
     "${CMAKE_INSTALL_FULL_LIBDIR}/czetlina")

# Everything finds our libraries relative to itself, so a build or an installed tree can be moved:
# built, bin/ -> ../lib (a library in lib/ resolves the same path to its own folder); installed,
# bin/ -> ../lib/<multiarch>/czetlina. cz_shared_library gives libraries $ORIGIN itself.
set(CMAKE_BUILD_RPATH "$ORIGIN/../lib")
# The build-tree folders CMake adds itself are written relative to $ORIGIN as well.
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)
set(CMAKE_INSTALL_RPATH "$ORIGIN/${CZ_BIN_TO_PRIVATE_LIBDIR}")

add_compile_options(-Wall -Wextra -Werror)
# Qt's own headers trip this one in GCC 12.
add_compile_options(-Wno-error=deprecated-declarations)

if(CZ_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

# The fuzz build (preset fuzz, clang only): coverage for libFuzzer and both sanitizers on all project
# code; tests/fuzz links its executables with -fsanitize=fuzzer. The root CMakeLists.txt picks up
# tests/fuzz like any other test folder, and that folder is empty unless CZ_FUZZ is on.
option(CZ_FUZZ "Build the libFuzzer targets of tests/fuzz (clang)" OFF)
if(CZ_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "CZ_FUZZ needs clang (cmake --preset fuzz)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

# cz_library(NAME folder [DEPS ...]): one shared library from every .cpp of a folder.
function(cz_library name)
    cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
    if(ARG_SOURCES)
        set(srcs ${ARG_SOURCES})
    else()
        file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    endif()
    add_library(${name} SHARED ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    cz_shared_library(${name})
endfunction()

# cz_shared_library(TARGET): the file name, version and rpath of one of our shared libraries
# (libczetlina-<name>.so.<version>, SONAME libczetlina-<name>.so.<major>). cz_library calls it; a
# SHARED library built without cz_library calls it itself. cmake/Install.cmake installs every such
# library a shipped program needs.
function(cz_shared_library target)
    set_target_properties(${target} PROPERTIES
        OUTPUT_NAME "czetlina-${target}"
        VERSION ${PROJECT_VERSION}
        SOVERSION ${PROJECT_VERSION_MAJOR}
        BUILD_RPATH "$ORIGIN"
        INSTALL_RPATH "$ORIGIN")
    set_property(GLOBAL APPEND PROPERTY CZ_SHARED_LIBRARIES ${target})
endfunction()

# cz_test(NAME [GUI] DEPS ...): one GoogleTest executable from every .cpp of a tests/ folder.
# The main() of tests/support starts a QCoreApplication, or a QApplication with GUI.
function(cz_test name)
    cmake_parse_arguments(ARG "GUI" "" "DEPS" ${ARGN})
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    add_executable(${name} ${srcs})
    if(ARG_GUI)
        set(main cz_test_main_gui)
    else()
        set(main cz_test_main_core)
    endif()
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} ${main} cz_test_support GTest::gtest GTest::gmock)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
