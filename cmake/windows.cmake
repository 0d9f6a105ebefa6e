# Settings of the Windows build (included by the top-level CMakeLists when WIN32).
# No find_package/pkg-config of Linux packages: every outside piece is named here explicitly.
set(CORVANE_BUILD_GUI OFF CACHE BOOL "The GTK window is Linux-only" FORCE)
set(CORVANE_BUILD_BENCH OFF CACHE BOOL "Benchmarks run on Linux" FORCE)
option(CORVANE_BUILD_TESTS "Build the test suites (run under Wine)" ON)

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

# UTF-8 inside, UTF-16 only at the Win32 calls: the W functions are called explicitly, and
# UNICODE makes a forgotten A/W name choose the wide one. wmain is the entry point (-municode).
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00
                        WINVER=0x0A00 __USE_MINGW_ANSI_STDIO=1)
add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)

# std::stop_callback's destructor, when the callback is running on another thread, waits on a
# std::binary_semaphore. Without futexes, GCC 12's libstdc++ builds that semaphore on its atomic
# wait, whose notify does not take the waiter's mutex: a destructor can check, miss the wake-up
# and sleep for ever (a request_stop racing the callback's removal hung within ~130 rounds under
# Wine; platform/tests/stop_callback_test.cpp is that loop). The POSIX semaphore form
# (winpthreads' sem_t) has no such window. Everything is compiled here with the
# same choice (static libstdc++, header-only semaphores), so the ABI change it brings is
# contained. std::atomic::wait, std::latch and std::barrier keep the faulty wait: not used.
add_compile_definitions(_GLIBCXX_USE_POSIX_SEMAPHORE=1)

# Header-only libraries from Debian's /usr/include, each through an include folder holding only
# its own top folder (adding /usr/include itself would shadow mingw's own limits.h and friends).
# Makes the INTERFACE library `target` from /usr/include/`folder`, found by the header `probe`.
function(corvane_header_only_library target folder probe)
  find_path(dir_${target} ${folder}/${probe} PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
            NO_DEFAULT_PATH REQUIRED)
  set(include ${CMAKE_BINARY_DIR}/third_party/${target})
  file(MAKE_DIRECTORY ${include})
  file(CREATE_LINK ${dir_${target}}/${folder} ${include}/${folder} SYMBOLIC)
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE ${include})
endfunction()

corvane_header_only_library(corvane_nlohmann_json nlohmann json.hpp)
add_library(nlohmann_json::nlohmann_json ALIAS corvane_nlohmann_json)

# Boost (Beast and Asio); Asio on Windows needs Winsock and its Microsoft extensions.
corvane_header_only_library(corvane_boost_headers boost version.hpp)
target_compile_definitions(corvane_boost_headers INTERFACE BOOST_ALL_NO_LIB)
target_link_libraries(corvane_boost_headers INTERFACE ws2_32 mswsock)
add_library(Boost::headers ALIAS corvane_boost_headers)

# Tests run under Wine through a wrapper that knows this build's private prefix.
set(CORVANE_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
configure_file(${CMAKE_SOURCE_DIR}/cmake/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)

if(CORVANE_BUILD_TESTS)
  enable_testing()
  # GoogleTest for mingw, built from Debian's sources (package googletest).
  set(CORVANE_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(${CORVANE_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(t gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${t})
      add_library(GTest::${t} ALIAS ${t})
    endif()
  endforeach()
  include(GoogleTest)
endif()

# The build number, the fourth field of the programs' file version: Windows Installer replaces an
# installed program only by a higher file version, so each build of a release needs its own.
# CI gives it in CORVANE_BUILD_NUMBER; otherwise it is the commit count, read at every build
# (cmake/build_number.cmake), not once at configure time.
set(CORVANE_BUILD_NUMBER_HEADER ${CMAKE_BINARY_DIR}/resources/build_number.h)
add_custom_target(corvane_build_number
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DVERSION=${PROJECT_VERSION}
          -DOUT=${CORVANE_BUILD_NUMBER_HEADER} -P ${CMAKE_SOURCE_DIR}/cmake/build_number.cmake
  BYPRODUCTS ${CORVANE_BUILD_NUMBER_HEADER}
  COMMENT "Build number of the Windows programs")

# The application icon (.ico made from the PNG at build time) and a version resource for a
# Windows program: corvane_windows_resources(target "description").
# Each also carries the application manifest (cmake/app.manifest).
find_package(Python3 COMPONENTS Interpreter REQUIRED)
set(CORVANE_ICO ${CMAKE_BINARY_DIR}/resources/corvane-tessaly.ico)
add_custom_command(OUTPUT ${CORVANE_ICO}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/make_ico.py
          ${CMAKE_SOURCE_DIR}/assets/icons/corvane-tessaly.png ${CORVANE_ICO}
  DEPENDS ${CMAKE_SOURCE_DIR}/cmake/make_ico.py ${CMAKE_SOURCE_DIR}/assets/icons/corvane-tessaly.png
  COMMENT "Making the application icon")
add_custom_target(corvane_icon DEPENDS ${CORVANE_ICO})
enable_language(RC)
set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -c 65001")  # the .rc files are UTF-8
function(corvane_windows_resources target description)
  set(CORVANE_RC_NAME ${target})
  set(CORVANE_RC_FILE ${target}.exe)
  set(CORVANE_RC_DESCRIPTION "${description}")
  set(CORVANE_RC_ICON ${CORVANE_ICO})
  set(CORVANE_RC_MANIFEST ${CMAKE_SOURCE_DIR}/cmake/app.manifest)
  set(rc ${CMAKE_BINARY_DIR}/resources/${target}.rc)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  set_source_files_properties(${rc} PROPERTIES
    OBJECT_DEPENDS "${CORVANE_ICO};${CORVANE_RC_MANIFEST};${CORVANE_BUILD_NUMBER_HEADER}")
  target_sources(${target} PRIVATE ${rc})
  add_dependencies(${target} corvane_icon corvane_build_number)
endfunction()
