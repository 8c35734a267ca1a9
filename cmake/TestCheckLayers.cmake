# The layer check on planted trees: a clean tree passes, and each kind of upward include fails
# the check with the file and the include named. Run as
#   cmake -DCHECKER=<CheckLayers.cmake> -DWORK=<scratch folder> -P TestCheckLayers.cmake
set(failures "")

function(plant tree file)  # tree, file, include...
  set(text "")
  foreach(included IN LISTS ARGN)
    string(APPEND text "#include \"${included}\"\n")
  endforeach()
  file(WRITE ${WORK}/${tree}/${file} "${text}int x;\n")
endfunction()

function(plant_lines tree file)  # tree, file, whole include lines...
  set(text "")
  foreach(line IN LISTS ARGN)
    string(APPEND text "${line}\n")
  endforeach()
  file(WRITE ${WORK}/${tree}/${file} "${text}int x;\n")
endfunction()

function(run_check tree expect_ok needle)
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${WORK}/${tree} -DIGNORE_PENDING=1
    -P ${CHECKER} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(all "${out}${err}")
  if(expect_ok AND NOT result EQUAL 0)
    set(failures "${failures}\n${tree}: expected to pass, failed:\n${all}" PARENT_SCOPE)
  elseif(NOT expect_ok AND result EQUAL 0)
    set(failures "${failures}\n${tree}: expected to fail, passed" PARENT_SCOPE)
  elseif(NOT expect_ok)
    string(FIND "${all}" "${needle}" at)
    if(at EQUAL -1)
      set(failures "${failures}\n${tree}: the report does not name ${needle}:\n${all}" PARENT_SCOPE)
    endif()
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})

# Every allowed direction at once.
plant(clean engine/core/Lock.h "core/Clock.h" "orvanth.h" "Utf16.h")
plant(clean engine/io/Socket.cpp "core/Lock.h" "io/Socket.h")
plant(clean engine/protocols/Url.cpp "core/Lock.h" "io/Socket.h" "protocols/Url.h")
plant(clean engine/job/Task.cpp "core/Lock.h" "io/Socket.h" "protocols/Url.h" "job/Task.h")
plant(clean engine/api/Interface.cpp "orvanth.h" "job/Task.h" "api/Manager.h")
plant(clean app/model/Engine.cpp "orvanth.h" "Utf16.h" "model/Engine.h" "logic/Rows.h")
plant(clean cli/main.cpp "orvanth.h" "FileNames.h" "GetOptions.h")
plant(clean text/FileNames.cpp "FileNames.h" "Utf16.h")
# The other include forms, each pointing down or to no layer at all.
plant_lines(clean engine/io/Timer.cpp "#include <vector>" "#include <sys/stat.h>"
  "#  include   <core/Clock.h>" "#include \"../core/Lock.h\"" "#include \"./Socket.h\""
  "#include \"engine/core/Lock.h\"" "#include <openssl/ssl.h>")
plant_lines(clean engine/job/Run.cpp "#include \"../io/Socket.h\"" "#include <protocols/Url.h>"
  "#include \"Task.h\"")
plant(clean engine/job/Task.h "core/Lock.h")
run_check(clean TRUE "")

# Each bad include in a tree of its own, so that each one alone fails the check.
set(cases
  "core_to_job|engine/core/Settings.cpp|job/DownloadTask.h"
  "core_to_io|engine/core/Settings.h|io/Stream.h"
  "io_to_protocols|engine/io/Connector.cpp|protocols/HttpRequest.h"
  "io_to_job|engine/io/LimitedStream.h|job/SpeedLimiter.h"
  "protocols_to_job|engine/protocols/HttpClient.cpp|job/Connection.h"
  "job_to_api|engine/job/Task.cpp|api/DownloadManager.h"
  "app_to_core|app/logic/Rows.cpp|core/Strings.h"
  "cli_to_job|cli/GetOptions.cpp|job/OutputName.h"
  "cli_to_engine_path|cli/main.cpp|engine/io/EventLoop.h"
  "browser_to_protocols|browser/native-host/main.cpp|protocols/Url.h"
  "text_to_core|text/Utf16.cpp|core/ErrorText.h"
# The same in the other forms (tree|file|whole line|as reported): angle brackets, spaces,
# paths relative to the including file and paths from the repository root.
  "core_angle_job|engine/core/Settings.cpp|#include <job/DownloadTask.h>|<job/DownloadTask.h>"
  "core_relative_job|engine/core/Settings.cpp|#include \"../job/DownloadTask.h\"|\"../job/DownloadTask.h\""
  "core_spaced_angle_job|engine/core/Settings.h|  #  include  < job/DownloadTask.h >|<job/DownloadTask.h>"
  "core_dot_relative_io|engine/core/Settings.h|#include \"./../io/Stream.h\"|\"./../io/Stream.h\""
  "core_rooted_job|engine/core/Settings.cpp|#include \"engine/job/DownloadTask.h\"|\"engine/job/DownloadTask.h\""
  "core_detour_job|engine/core/Settings.cpp|#include <core/../job/DownloadTask.h>|<core/../job/DownloadTask.h>"
  "io_relative_api|engine/io/Socket.cpp|#include \"../api/DownloadManager.h\"|\"../api/DownloadManager.h\""
  "cli_relative_engine|cli/main.cpp|#include \"../engine/io/EventLoop.h\"|\"../engine/io/EventLoop.h\""
  "app_angle_job|app/logic/Rows.cpp|#include <job/DownloadTask.h>|<job/DownloadTask.h>")
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 tree)
  list(GET parts 1 file)
  list(LENGTH parts fields)
  if(fields EQUAL 3)  # a plain quoted include of the path given
    list(GET parts 2 included)
    set(line "#include \"${included}\"")
    set(shown "\"${included}\"")
  else()
    list(GET parts 2 line)
    list(GET parts 3 shown)
  endif()
  plant(${tree} engine/core/Lock.h "orvanth.h")
  plant_lines(${tree} ${file} "${line}")
  run_check(${tree} FALSE "${file}: includes ${shown}")
endforeach()

file(REMOVE_RECURSE ${WORK})
if(failures)
  message(FATAL_ERROR "The layer check misjudged:${failures}")
endif()
message(STATUS "The layer check judged every planted tree right")
