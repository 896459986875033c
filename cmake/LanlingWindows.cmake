# The Windows build: the GUI-free core and its tests, cross-built with mingw-w64 and run under Wine.
# The Qt shell is Linux-only. The libraries come from scripts/windows-deps.sh, run here once so
# that configuring from a fresh clone is enough; its cache lives in the build folder.
set(LANLING_BUILD_GUI OFF CACHE BOOL "Build the Qt shell (app/qt)" FORCE)
if(NOT CMAKE_CROSSCOMPILING)
  message(FATAL_ERROR "The Windows build is cross-built: configure with the preset 'windows'")
endif()
get_filename_component(_deps_cache "${LANLING_WINDOWS_DEPS}" DIRECTORY)
execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/windows-deps.sh ${_deps_cache}
  RESULT_VARIABLE _deps_result)
if(NOT _deps_result EQUAL 0)
  message(FATAL_ERROR "Cross-building the Windows libraries failed (scripts/windows-deps.sh)")
endif()
# windows.h (also through curl.h) would otherwise bring macros such as FindText -> FindTextA, min
# and max into every unit.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX)

# A Wine prefix of the build's own, so tests neither share nor touch the user's.
set(LANLING_WINE_PREFIX ${PROJECT_BINARY_DIR}/wine)

# libstdc++ 12 without futexes loses the wake-up of its atomic-wait semaphore (the "bare" wait of
# __atomic_semaphore), and std::stop_callback's destructor waits on one while another thread runs
# the callback: a worker stopped mid-wait then sleeps forever. The POSIX semaphore (winpthreads)
# has no such race.
add_compile_definitions(_GLIBCXX_USE_POSIX_SEMAPHORE=1)
