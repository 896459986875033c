# Project-wide compile settings and the helpers every subsystem folder uses.

add_library(lanling_options INTERFACE)
target_compile_options(lanling_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Werror)
target_compile_features(lanling_options INTERFACE cxx_std_20)
# GCC 12 reports -Wrestrict inside libstdc++'s own string code at -O2 and above where nothing
# overlaps (GCC bug 105651); a warning we cannot act on must not stop the optimised build.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(lanling_options INTERFACE -Wno-restrict)
endif()

if(LANLING_SANITIZE STREQUAL "address")
  set(_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
elseif(LANLING_SANITIZE STREQUAL "thread")
  set(_san -fsanitize=thread -fno-omit-frame-pointer)
elseif(LANLING_SANITIZE STREQUAL "fuzzer")
  # Libraries get the coverage hooks only; each fuzz target links libFuzzer's own main.
  set(_san -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
  # Debug keeps assertions; -O1 keeps the executions per second worth having.
  add_compile_options(-O1)
elseif(NOT LANLING_SANITIZE STREQUAL "")
  message(FATAL_ERROR "LANLING_SANITIZE must be empty, 'address', 'thread' or 'fuzzer'")
endif()
if(_san)
  # Sanitizers apply to every target (our libraries and the tests), not only to warnings-clean code.
  add_compile_options(${_san})
  add_link_options(${_san})
endif()

# Where the code meets the system, a unit is name.h + name_posix.cpp + name_win.cpp; this keeps
# the half that belongs to the platform being built.
function(lanling_platform_sources var)
  if(WIN32)
    list(FILTER ${var} EXCLUDE REGEX "_posix(_test)?\\.cpp$")
  else()
    list(FILTER ${var} EXCLUDE REGEX "_win(_test)?\\.cpp$")
  endif()
  set(${var} ${${var}} PARENT_SCOPE)
endfunction()

# One static library per subsystem folder, sources listed by the folder itself.
function(lanling_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  lanling_platform_sources(ARG_SOURCES)
  if(NOT ARG_SOURCES)
    # A subsystem that has no units yet still takes its place in the dependency chain.
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE lanling_options ${ARG_PRIVATE_DEPS})
endfunction()

# The core must never see Qt: its targets may not link it, directly or through a dependency.
function(lanling_forbid_qt)
  foreach(target IN LISTS ARGN)
    get_target_property(type ${target} TYPE)
    set(libs "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(libs ${target} LINK_LIBRARIES)
    endif()
    get_target_property(ilibs ${target} INTERFACE_LINK_LIBRARIES)
    foreach(lib IN LISTS libs ilibs)
      if(lib MATCHES "Qt[0-9]*::" OR lib MATCHES "^Qt")
        message(FATAL_ERROR "${target} links ${lib}: only the Qt shell (app/qt) may use Qt")
      endif()
    endforeach()
  endforeach()
endfunction()

# Refuses an include that points the wrong way: every `#include "<top>/<room>/..."` and
# `#include "<top>/..."` in the given folder must name one of the ALLOWED prefixes (or the folder
# itself). Checked when the build is configured, like the Qt boundary above.
function(lanling_check_includes folder)
  cmake_parse_arguments(ARG "" "" "ALLOWED" ${ARGN})
  file(RELATIVE_PATH self ${PROJECT_SOURCE_DIR} ${folder})
  file(GLOB_RECURSE files ${folder}/*.h ${folder}/*.cpp)
  foreach(file IN LISTS files)
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" header "${line}")
      if(NOT header MATCHES "/" OR header MATCHES "^${self}/")
        continue()
      endif()
      set(ok FALSE)
      foreach(prefix IN LISTS ARG_ALLOWED)
        if(header MATCHES "^${prefix}/")
          set(ok TRUE)
        endif()
      endforeach()
      if(NOT ok)
        file(RELATIVE_PATH where ${PROJECT_SOURCE_DIR} ${file})
        if(ARG_ALLOWED)
          string(REPLACE ";" ", " allowed "${ARG_ALLOWED}")
        else()
          set(allowed "nothing outside itself")
        endif()
        message(FATAL_ERROR "${where} includes ${header}: ${self} may use ${allowed}")
      endif()
    endforeach()
  endforeach()
endfunction()
