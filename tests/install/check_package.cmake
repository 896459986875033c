# Builds the .deb from a built tree and checks what an owner would get from it: the control
# fields, the files and where they land, the menu entry. Run by the test command:
#   cmake -DBUILD_DIR=<tree> -DSOURCE_DIR=<source> -DSCRATCH=<folder> -DCPACK=<cpack> -P this
foreach(var BUILD_DIR SOURCE_DIR SCRATCH CPACK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

function(run out)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${rc}):\n${stdout}\n${stderr}")
  endif()
  set(${out} "${stdout}" PARENT_SCOPE)
endfunction()

function(expect_match text regex what)
  if(NOT text MATCHES "${regex}")
    message(FATAL_ERROR "${what}: no match for '${regex}' in:\n${text}")
  endif()
endfunction()

file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
run(ignored ${CPACK} -G DEB --config ${BUILD_DIR}/CPackConfig.cmake -B ${SCRATCH})
file(GLOB debs ${SCRATCH}/*.deb)
list(LENGTH debs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one .deb in ${SCRATCH}, found: ${debs}")
endif()

# Control file: the libraries the program links (found by dpkg-shlibdeps) and the run-time
# needs no linker sees.
run(control dpkg-deb --field ${debs} Package Version Architecture Depends)
expect_match("${control}" "Package: lanling\n" "package name")
expect_match("${control}" "Architecture: [a-z0-9]+\n" "architecture")
foreach(dep libqt6widgets6 libqt6multimedia6 libcurl4 libpcre2-8-0
            "fonts-wqy-microhei \\| fonts-noto-cjk" gstreamer1.0-plugins-good ca-certificates)
  expect_match("${control}" "Depends:.*[ ,]${dep}" "dependency ${dep}")
endforeach()

# The files, where a desktop expects them.
run(listing dpkg-deb --contents ${debs})
foreach(path usr/bin/lanling usr/share/applications/lanling.desktop
             usr/share/icons/hicolor/48x48/apps/lanling.png
             usr/share/icons/hicolor/256x256/apps/lanling.png)
  expect_match("${listing}" " \\./${path}\n" "installed file ${path}")
endforeach()
if(listing MATCHES "make_assets|CMakeLists|README|sz\\.ini")
  message(FATAL_ERROR "the package carries sources or settings:\n${listing}")
endif()

# Every picture of the tree sits where the program looks: ../share/lanling/assets beside bin/.
set(root ${SCRATCH}/root)
run(ignored dpkg-deb --extract ${debs} ${root})
file(GLOB pictures RELATIVE ${SOURCE_DIR}/assets ${SOURCE_DIR}/assets/*.png
     ${SOURCE_DIR}/assets/*.gif ${SOURCE_DIR}/assets/*.ico)
if(NOT pictures)
  message(FATAL_ERROR "no pictures in ${SOURCE_DIR}/assets")
endif()
foreach(picture IN LISTS pictures)
  if(NOT EXISTS ${root}/usr/bin/../share/lanling/assets/${picture})
    message(FATAL_ERROR "${picture} is not installed beside the program")
  endif()
endforeach()

file(READ ${root}/usr/share/applications/lanling.desktop desktop)
foreach(line "Type=Application" "Exec=lanling" "Icon=lanling" "Name=岚铃")
  expect_match("${desktop}" "(^|\n)${line}\n" "menu entry")
endforeach()
message(STATUS "package ${debs} checked")
