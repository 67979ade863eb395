# Shared helpers for the project's CMake files.

set(LUMO_SOURCE_ROOT ${CMAKE_SOURCE_DIR})

# LUMO_ONLY (a list of folder prefixes, such as "engine/core;tests/engine/core") limits the
# configure to those folders: handy while a neighbouring folder is half-written.
set(LUMO_ONLY "" CACHE STRING "Only add these source folders (prefixes, relative to the root)")

function(lumo_wanted dir out)
  set(${out} TRUE PARENT_SCOPE)
  if(LUMO_ONLY)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
    set(${out} FALSE PARENT_SCOPE)
    foreach(prefix ${LUMO_ONLY})
      string(FIND "${rel}/" "${prefix}/" pos)
      string(FIND "${prefix}/" "${rel}/" rpos)
      if(pos EQUAL 0 OR rpos EQUAL 0)
        set(${out} TRUE PARENT_SCOPE)
      endif()
    endforeach()
  endif()
endfunction()

# Adds FOLDER itself when it has a CMakeLists.txt, otherwise each direct sub-folder that has one.
function(lumo_add_subdirectories folder)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${folder}/CMakeLists.txt)
    lumo_wanted(${CMAKE_SOURCE_DIR}/${folder} ok)
    if(ok)
      add_subdirectory(${folder})
    endif()
    return()
  endif()
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/${folder}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      lumo_wanted(${child} ok)
      if(ok)
        add_subdirectory(${child})
      endif()
    endif()
  endforeach()
endfunction()

# Same as above, for nested test trees: adds every folder under FOLDER that has a CMakeLists.txt.
function(lumo_add_subdirectories_recursive folder)
  file(GLOB_RECURSE lists ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*/CMakeLists.txt)
  list(SORT lists)
  foreach(l ${lists})
    get_filename_component(dir ${l} DIRECTORY)
    lumo_wanted(${dir} ok)
    if(ok)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# LUMO_SANITIZE: "address" (AddressSanitizer + UndefinedBehaviorSanitizer) or "thread"
# (ThreadSanitizer), for everything built here; empty for none.
set(LUMO_SANITIZE "" CACHE STRING "Sanitizer to build with: address, thread or empty")
set_property(CACHE LUMO_SANITIZE PROPERTY STRINGS "" address thread)
if(LUMO_SANITIZE STREQUAL "address")
  set(lumo_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined)
elseif(LUMO_SANITIZE STREQUAL "thread")
  set(lumo_sanitize_flags -fsanitize=thread)
elseif(NOT LUMO_SANITIZE STREQUAL "")
  message(FATAL_ERROR "LUMO_SANITIZE must be address, thread or empty, not '${LUMO_SANITIZE}'")
endif()
if(lumo_sanitize_flags)
  add_compile_options(${lumo_sanitize_flags} -fno-omit-frame-pointer)
  add_link_options(${lumo_sanitize_flags})
endif()

# Programmer errors caught by LUMO_PRECONDITION / LUMO_MAIN_THREAD abort where this is on and
# are logged once otherwise (engine/core/Precondition.h). Tests make them fatal in any build.
if(CMAKE_BUILD_TYPE STREQUAL "Debug" OR LUMO_SANITIZE)
  set(lumo_fatal_default ON)
else()
  set(lumo_fatal_default OFF)
endif()
option(LUMO_PRECONDITIONS_FATAL "Failed preconditions abort the process" ${lumo_fatal_default})

# Warnings every target of ours builds with. Third-party headers come in as SYSTEM include
# folders, so only our own code answers for them. C sources get the C-valid subset.
option(LUMO_WERROR "Treat compiler warnings as errors" OFF)
add_library(lumo_warnings INTERFACE)
target_compile_options(lumo_warnings INTERFACE
  -Wall -Wextra -Wshadow -Wcast-align -Wunused -Wpedantic -Wimplicit-fallthrough
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual>
  # Designated initialisers that leave members to their default initialisers are the idiom
  # (Route{.status = 404}); GCC 12 still flags every member left out.
  -Wno-missing-field-initializers
  # GCC 12 reports overlapping memcpy inside std::string's own inlined code at -O2
  # (GCC bug 105329), never at our call sites.
  $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>
  $<$<BOOL:${LUMO_WERROR}>:-Werror>)
if(LUMO_SANITIZE STREQUAL "address" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # ASan instrumentation confuses GCC's flow analysis: it reports "may be used
  # uninitialized" inside libstdc++ (std::regex, std::function) that plain builds do not.
  target_compile_options(lumo_warnings INTERFACE -Wno-maybe-uninitialized)
endif()

# Links lumo_warnings into every compiled target defined under FOLDER (recursively), so a new
# target cannot forget it. Called once, after every folder has been added.
function(lumo_link_warnings folder)
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      # The property, not target_link_libraries, so the target's own signature style is free.
      set_property(TARGET ${t} APPEND PROPERTY LINK_LIBRARIES $<BUILD_INTERFACE:lumo_warnings>)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(d ${subdirs})
    lumo_link_warnings(${d})
  endforeach()
endfunction()

if(LUMO_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# lumo_add_test(NAME [CASE_PROCESS] SOURCES a.cpp b.cpp LIBS lib1 lib2 [ENV "A=1;B=2"]
#               [LABELS threads slow])
# Each GoogleTest case runs in its own process under ctest; scripts/run-test-binaries runs
# each binary whole as well, so no case may depend on running alone: a fixture resets
# process-wide state through a test-only hook, or, where that state is one per process by
# design (the C API's runtime and host bridge, a JVM), CASE_PROCESS gives the program a main
# that runs each case in a process of its own when run whole (tests/support/CaseProcessMain.cpp).
# Labels: "threads" (run under ThreadSanitizer, `make test-tsan`), "slow" (left out of
# `make test-quick`).
# Tests of the module (linking lumo_full or lumo_host_app) get a main that registers the
# module's and the engine's components before any case runs (tests/support/ModuleTestMain.cpp,
# or the case-per-process main built with that registration).
function(lumo_add_test name)
  cmake_parse_arguments(T "CASE_PROCESS" "" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set(module FALSE)
  if("lumo_full" IN_LIST T_LIBS OR "lumo_host_app" IN_LIST T_LIBS)
    set(module TRUE)
  endif()
  if(T_CASE_PROCESS AND module)
    set(test_main lumo_module_case_process_main)
  elseif(T_CASE_PROCESS)
    set(test_main lumo_case_process_main)
  elseif(module)
    set(test_main lumo_module_test_main)
  else()
    set(test_main GTest::gtest_main)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} ${test_main} GTest::gtest GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    LUMO_SOURCE_DIR="${CMAKE_SOURCE_DIR}" LUMO_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
  # Properties go on the discovered cases from a file of our own, read after the discovery's:
  # gtest_discover_tests (CMake 3.25) splits list values such as "A=1;B=2" into separate
  # arguments. Tests stop at the first failed precondition, whatever the build type.
  set(env "LUMO_SOURCE_DIR=${CMAKE_SOURCE_DIR}" "LUMO_PRECONDITIONS=fatal" ${T_ENV})
  set(props "ENVIRONMENT [==[${env}]==]")
  if(T_LABELS)
    string(APPEND props " LABELS [==[${T_LABELS}]==]")
  endif()
  set(props_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  file(WRITE ${props_file} "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES ${props})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props_file})
  set_property(GLOBAL APPEND PROPERTY LUMO_TEST_BINARIES "$<TARGET_FILE:${name}>")
endfunction()

# lumo_test_clips: video clips encoded on the spot (tests/engine/video/ClipMaker.h), for the
# video tests and benches. Made once, by whichever folder asks first.
function(lumo_test_clips_target)
  if(TARGET lumo_test_clips)
    return()
  endif()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LUMO_CLIPS_AV REQUIRED IMPORTED_TARGET GLOBAL libavformat libavcodec libavutil libswscale)
  add_library(lumo_test_clips STATIC ${LUMO_SOURCE_ROOT}/tests/engine/video/ClipMaker.cpp)
  target_include_directories(lumo_test_clips PUBLIC ${LUMO_SOURCE_ROOT})
  target_link_libraries(lumo_test_clips PUBLIC PkgConfig::LUMO_CLIPS_AV)
  target_compile_definitions(lumo_test_clips PRIVATE LUMO_BINARY_DIR="${CMAKE_BINARY_DIR}")
endfunction()

# Java host classes for the JNI tests, compiled with the pinned JDK 17 whatever /usr/bin/java
# points at: lumo_compile_java(TARGET OUT_DIR SOURCES...) makes TARGET, which writes the classes
# to OUT_DIR.
# Debian names the JDK folder after the architecture (java-17-openjdk-amd64, -arm64, ...).
file(GLOB lumo_jdk17_homes LIST_DIRECTORIES true "/usr/lib/jvm/java-17-openjdk-*")
list(SORT lumo_jdk17_homes)
list(FILTER lumo_jdk17_homes EXCLUDE REGEX "\\.jinfo$")
if(lumo_jdk17_homes)
  list(GET lumo_jdk17_homes 0 lumo_jdk17_default)
else()
  set(lumo_jdk17_default "/usr/lib/jvm/java-17-openjdk-amd64")
endif()
set(LUMO_JDK_HOME "${lumo_jdk17_default}" CACHE PATH "JDK 17 for JNI headers, libjvm and javac")
function(lumo_compile_java target out_dir)
  set(Java_JAVA_EXECUTABLE "${LUMO_JDK_HOME}/bin/java" CACHE FILEPATH "java of the pinned JDK")
  set(Java_JAVAC_EXECUTABLE "${LUMO_JDK_HOME}/bin/javac" CACHE FILEPATH "javac of the pinned JDK")
  find_package(Java 17 REQUIRED COMPONENTS Development)
  add_custom_command(
    OUTPUT ${out_dir}/compiled.stamp
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${out_dir}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND ${Java_JAVAC_EXECUTABLE} --release 17 -Xlint:all -Werror -d ${out_dir} ${ARGN}
    COMMAND ${CMAKE_COMMAND} -E touch ${out_dir}/compiled.stamp
    DEPENDS ${ARGN}
    COMMENT "Compiling Java test classes for ${target}"
    VERBATIM)
  add_custom_target(${target} DEPENDS ${out_dir}/compiled.stamp)
endfunction()

# Sanitizer settings for tests that start a JVM. The VM handles its own SIGSEGV (null checks,
# safepoints). The exit-time leak scan is off in these processes: stopping the VM's threads
# to scan them crashes the scanner now and then ("Tracer caught signal 11") on a loaded
# machine. The module's heap is leak-checked by the local-bridge tests of the same flows, and
# the JNI tests check the VM's own references.
set(LUMO_JVM_TEST_ENV
  "ASAN_OPTIONS=handle_segv=0:allow_user_segv_handler=1:detect_leaks=0")
