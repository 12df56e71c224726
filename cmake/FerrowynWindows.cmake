# Dependencies of the Windows client when cross-built with MinGW-w64 (cmake/mingw-w64.cmake).
# Only Windows' own libraries and Debian's MinGW-w64 packages: nothing else is linked in.
set(FERROWYN_BUILD_SERVER OFF CACHE BOOL "" FORCE)
set(FERROWYN_BUILD_BENCH OFF CACHE BOOL "" FORCE)
set(FERROWYN_FUZZ OFF CACHE BOOL "" FORCE)

# The stack protector of every target needs its runtime library, which MinGW keeps apart.
link_libraries(ssp)

# nlohmann/json is header-only; Debian installs it among the Linux headers, which a Windows
# compile must not see, so only its own folder is exposed through a private include root.
set(_json_root ${CMAKE_BINARY_DIR}/windows-include)
file(MAKE_DIRECTORY ${_json_root})
if(NOT EXISTS ${_json_root}/nlohmann)
    file(CREATE_LINK /usr/include/nlohmann ${_json_root}/nlohmann SYMBOLIC)
endif()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${_json_root})

# libgcrypt (static) for the update's Ed25519 signature and BLAKE2b digest.
find_library(FERROWYN_GCRYPT_LIB NAMES libgcrypt.a gcrypt REQUIRED)
find_library(FERROWYN_GPG_ERROR_LIB NAMES libgpg-error.a gpg-error REQUIRED)
find_path(FERROWYN_GCRYPT_INCLUDE gcrypt.h REQUIRED)
add_library(ferrowyn_gcrypt INTERFACE)
target_include_directories(ferrowyn_gcrypt SYSTEM INTERFACE ${FERROWYN_GCRYPT_INCLUDE})
target_link_libraries(ferrowyn_gcrypt INTERFACE ${FERROWYN_GCRYPT_LIB} ${FERROWYN_GPG_ERROR_LIB} ws2_32)

# GoogleTest from the sources Debian ships, built with this compiler.
if(FERROWYN_BUILD_TESTS)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

if(FERROWYN_WINE)
    set(FERROWYN_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${CMAKE_BINARY_DIR}/wine-run
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                    WORLD_READ WORLD_EXECUTE @ONLY)
endif()
