# Fails when a source file includes a header of a layer above its own. Run as
#   cmake -DROOT=<source tree> -P cmake/CheckLayers.cmake
# by the build (the target check_layers, part of ALL) and by its own test on planted trees.
#
# The engine's layers, lowest first; each may include its own headers and those of the layers
# below it. text/ (the UTF-16 and file-name helper) sits below all of them, and orvanth.h, the
# public interface, may be included anywhere.
#   engine/core       orvanth_core        settings, errors, locks, clock
#   engine/io         orvanth_io          event loop, sockets, streams, TLS, proxies, files
#   engine/protocols  orvanth_protocols   URL, HTTP, FTP, cookies, decoders
#   engine/job        orvanth_job         tasks, connections, block map, state file
#   engine/api        orvanth_api         the Dl functions and the download manager
# The application, the command-line program and the browser host use the public interface
# and text/ only: no engine folder at all; text/ itself uses none either. Tests, benchmarks and fuzz targets may reach in.
if(NOT ROOT)
  message(FATAL_ERROR "CheckLayers: set ROOT to the source tree")
endif()

set(LAYERS core io protocols job api)

# Upward includes that other work in progress removes: reported, not failed. Each entry is
# "<file relative to ROOT>|<included path>|<why it is still there>". An entry that no longer
# matches is reported as stale, so the list only shrinks.
set(PENDING
)
if(IGNORE_PENDING)
  set(PENDING "")
endif()

set(violations "")
set(pending_seen "")
file(GLOB_RECURSE sources RELATIVE ${ROOT} LIST_DIRECTORIES false
  ${ROOT}/engine/*.h ${ROOT}/engine/*.cpp ${ROOT}/app/*.h ${ROOT}/app/*.cpp
  ${ROOT}/cli/*.h ${ROOT}/cli/*.cpp ${ROOT}/browser/*.h ${ROOT}/browser/*.cpp
  ${ROOT}/text/*.h ${ROOT}/text/*.cpp)
foreach(source IN LISTS sources)
  string(REGEX MATCH "^[^/]+" top "${source}")
  if(top STREQUAL "engine")
    string(REGEX MATCH "^engine/([^/]+)/" _ "${source}")
    set(own "${CMAKE_MATCH_1}")
    list(FIND LAYERS "${own}" own_rank)
    if(own_rank EQUAL -1)
      continue()  # engine/orvanth.h and the like: the public interface itself
    endif()
  else()
    set(own_rank -1)
  endif()
  # Every form the compiler reads: "..." and <...>, spaces anywhere around the #, and paths
  # relative to the including file ("../job/X.h") as well as to the include root
  # ("job/X.h", "engine/job/X.h").
  file(STRINGS ${ROOT}/${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  get_filename_component(source_dir "${source}" DIRECTORY)
  foreach(line IN LISTS lines)
    string(REGEX MATCH "#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]" written "${line}")
    if(NOT written)
      continue()
    endif()
    set(delimiter "${CMAKE_MATCH_1}")
    set(included "${CMAKE_MATCH_2}")
    string(STRIP "${included}" included)
    if(delimiter STREQUAL "<")
      set(shown "<${included}>")
    else()
      set(shown "\"${included}\"")
    endif()
    # Where the path leads, relative to ROOT: beside the including file for "./" and "../"
    # and for a quoted name that exists there, else under the engine's include root.
    if(included MATCHES "^\\.\\.?/" OR (delimiter STREQUAL "\"" AND EXISTS "${ROOT}/${source_dir}/${included}"))
      set(target "${source_dir}/${included}")
    else()
      set(target "${included}")
      if(NOT target MATCHES "^engine/")
        set(target "engine/${target}")
      endif()
    endif()
    cmake_path(NORMAL_PATH target)
    set(folder "")
    if(target MATCHES "^engine/([^/]+)/")
      set(folder "${CMAKE_MATCH_1}")
    endif()
    list(FIND LAYERS "${folder}" rank)
    if(rank EQUAL -1)
      continue()  # the same folder, orvanth.h, text/, the standard library, Qt, ...
    endif()
    if(rank GREATER own_rank)
      set(entry "${source}|${included}")
      set(is_pending FALSE)
      foreach(p IN LISTS PENDING)
        string(FIND "${p}" "${entry}|" at)
        if(at EQUAL 0)
          set(is_pending TRUE)
          list(APPEND pending_seen "${p}")
        endif()
      endforeach()
      if(is_pending)
        continue()
      endif()
      if(own_rank EQUAL -1)
        list(APPEND violations "${source}: includes ${shown} (the engine's ${folder} layer: ${top}/ may use orvanth.h and text/ only)")
      else()
        list(APPEND violations "${source}: includes ${shown} (layer ${folder} is above ${own})")
      endif()
    endif()
  endforeach()
endforeach()

foreach(p IN LISTS PENDING)
  string(REPLACE "|" ";" parts "${p}")
  list(GET parts 0 file)
  list(GET parts 1 included)
  list(GET parts 2 why)
  list(FIND pending_seen "${p}" seen)
  if(seen EQUAL -1)
    message(WARNING "CheckLayers: stale exception, remove it from cmake/CheckLayers.cmake: ${file} -> ${included}")
  else()
    message(STATUS "CheckLayers: pending upward include (${why}): ${file} -> ${included}")
  endif()
endforeach()

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "Includes that go up a layer:\n  ${text}\n"
    "Move the code to the layer that owns it (see the layer list in cmake/CheckLayers.cmake).")
endif()
