# Makes the client's Unicode tables (client/tools/unicode_tables.cpp) with the build machine's
# compiler and ICU, at configure time, so native and cross builds carry the same tables.
function(ferrowyn_unicode_tables output)
    set(_tool_source ${PROJECT_SOURCE_DIR}/client/tools/unicode_tables.cpp)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_tool_source})
    if(EXISTS ${output} AND ${output} IS_NEWER_THAN ${_tool_source})
        return()
    endif()
    find_program(FERROWYN_HOST_CXX NAMES c++ g++ clang++ NO_CMAKE_FIND_ROOT_PATH REQUIRED)
    find_program(FERROWYN_HOST_PKG_CONFIG NAMES pkg-config NO_CMAKE_FIND_ROOT_PATH REQUIRED)
    # The host's own pkg-config paths, whatever a cross toolchain set in the environment.
    execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=PKG_CONFIG_LIBDIR --unset=PKG_CONFIG_SYSROOT_DIR
                            ${FERROWYN_HOST_PKG_CONFIG} --cflags --libs icu-uc
                    OUTPUT_VARIABLE _icu_flags OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE _status)
    if(NOT _status EQUAL 0)
        message(FATAL_ERROR "ICU of the build machine not found (libicu-dev)")
    endif()
    separate_arguments(_icu_flags UNIX_COMMAND "${_icu_flags}")
    set(_tool ${CMAKE_BINARY_DIR}/host-tools/unicode_tables)
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/host-tools)
    execute_process(COMMAND ${FERROWYN_HOST_CXX} -std=c++17 -O1 ${_tool_source} -o ${_tool} ${_icu_flags}
                    RESULT_VARIABLE _status ERROR_VARIABLE _errors)
    if(NOT _status EQUAL 0)
        message(FATAL_ERROR "building the Unicode table tool failed:\n${_errors}")
    endif()
    execute_process(COMMAND ${_tool} ${output} RESULT_VARIABLE _status)
    if(NOT _status EQUAL 0)
        message(FATAL_ERROR "the Unicode table tool failed (${_status})")
    endif()
endfunction()
