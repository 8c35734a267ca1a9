# Runs at install time (see CMakeLists.txt): writes the files that name the installed programs,
# with the prefix of this install, and installs them (file(INSTALL) puts DESTDIR in front). The browsers look for host
# manifests in fixed system folders only, whatever the prefix.

file(READ "${ORVANTH_IDENTITY_H}" identity)
foreach(key kNativeHostName kChromiumExtensionId kFirefoxExtensionId)
  string(REGEX MATCH "${key}\\[\\] = \"([^\"]+)\"" found "${identity}")
  if(NOT found)
    message(FATAL_ERROR "${key} is missing from ${ORVANTH_IDENTITY_H}")
  endif()
  set(${key} "${CMAKE_MATCH_1}")
endforeach()

file(MAKE_DIRECTORY "${ORVANTH_STAGE}")
file(WRITE "${ORVANTH_STAGE}/${ORVANTH_BUS_NAME}.service"
  "[D-BUS Service]\nName=${ORVANTH_BUS_NAME}\nExec=${ORVANTH_PROGRAM}\n")
set(description "Hands links from the browser to the Orvanth download manager")
file(MAKE_DIRECTORY "${ORVANTH_STAGE}/chromium" "${ORVANTH_STAGE}/firefox")
file(WRITE "${ORVANTH_STAGE}/chromium/${kNativeHostName}.json" "{
  \"name\": \"${kNativeHostName}\",
  \"description\": \"${description}\",
  \"path\": \"${ORVANTH_HOST}\",
  \"type\": \"stdio\",
  \"allowed_origins\": [\"chrome-extension://${kChromiumExtensionId}/\"]
}
")
file(WRITE "${ORVANTH_STAGE}/firefox/${kNativeHostName}.json" "{
  \"name\": \"${kNativeHostName}\",
  \"description\": \"${description}\",
  \"path\": \"${ORVANTH_HOST}\",
  \"type\": \"stdio\",
  \"allowed_extensions\": [\"${kFirefoxExtensionId}\"]
}
")

set(perms PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${ORVANTH_DATADIR}/dbus-1/services"
  TYPE FILE ${perms} FILES "${ORVANTH_STAGE}/${ORVANTH_BUS_NAME}.service")
foreach(folder /etc/chromium/native-messaging-hosts /etc/opt/chrome/native-messaging-hosts)
  file(INSTALL DESTINATION "${folder}" TYPE FILE ${perms}
    FILES "${ORVANTH_STAGE}/chromium/${kNativeHostName}.json")
endforeach()
file(INSTALL DESTINATION "/usr/lib/mozilla/native-messaging-hosts" TYPE FILE ${perms}
  FILES "${ORVANTH_STAGE}/firefox/${kNativeHostName}.json")
