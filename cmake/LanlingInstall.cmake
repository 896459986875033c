# Installation: the program in bin/, its pictures in share/lanling/assets (where the program looks,
# relative to its own executable), a menu entry and the icon in the usual desktop places. CPack
# turns the same rules into a .deb.
include(GNUInstallDirs)

if(TARGET lanling)
  install(TARGETS lanling RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/assets/
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lanling/assets
  FILES_MATCHING PATTERN "*.png" PATTERN "*.gif" PATTERN "*.ico" PATTERN "*.jpg"
  PATTERN "maker" EXCLUDE PATTERN "icons" EXCLUDE)
foreach(size 16 32 48 64 128 256)
  install(FILES ${PROJECT_SOURCE_DIR}/assets/icons/lanling-${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME lanling.png)
endforeach()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/lanling.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lanling)
set(CPACK_PACKAGE_VENDOR "岚铃")
set(CPACK_PACKAGE_CONTACT "岚铃 <lanling@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "payment monitor that lists and announces received payments")
set(CPACK_PACKAGE_DESCRIPTION
  "岚铃 signs in to the shop owner's messenger account, recognises every payment notice, lists it,\n announces the amount by voice and keeps a daily record.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# Libraries come from the executable itself; what it loads at run time by name does not:
# a CJK face for the windows, the MP3 decoder behind the media player, the CA bundle for HTTPS.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "fonts-wqy-microhei | fonts-noto-cjk, gstreamer1.0-plugins-good, ca-certificates")
# The voice when the speech service fails and no parts of the shop's voice are kept yet.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "espeak-ng")
include(CPack)
