# The installed application is one folder that may be moved as a whole: the program in "bin",
# auxiliary programs in "libexec" and "manifest.json", which names the copy (identifier, build
# number, version). `cmake --install <build> --prefix <folder>` makes it; the default folder is
# /opt/Moorwick. The program writes its own desktop entry when it first runs from the folder.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "/opt/Moorwick" CACHE PATH "The folder of the installed application" FORCE)
endif()

set(KESTROW_BUILD_NUMBER "1" CACHE STRING "The build number written into the installed manifest")
# A release build names its update feed (an https address; its signature is at the same address
# with ".sig") and the Ed25519 public key (base64 of the raw 32 bytes) the feed and archives are
# signed with. Left empty, the installed copy does not update itself.
set(KESTROW_UPDATE_FEED "" CACHE STRING "The update feed written into the installed manifest")
set(KESTROW_UPDATE_PUBLIC_KEY "" CACHE STRING "The update signing key written into the installed manifest")

set(manifest "${CMAKE_CURRENT_BINARY_DIR}/manifest.json")
file(CONFIGURE OUTPUT "${manifest}" CONTENT [[{
  "identifier": "co.hollowbay.Kestrow",
  "shortVersion": "@PROJECT_VERSION@",
  "version": "@KESTROW_BUILD_NUMBER@",
  "updateFeed": "@KESTROW_UPDATE_FEED@",
  "updatePublicKey": "@KESTROW_UPDATE_PUBLIC_KEY@"
}
]] @ONLY)

install(TARGETS moorwick RUNTIME DESTINATION bin)
install(FILES "${manifest}" DESTINATION .)
# The relay the agents run: the console's prompt hook and every session's status-line command.
# The program finds it in "libexec" beside its own "bin".
install(TARGETS kestrow-hook RUNTIME DESTINATION libexec)
