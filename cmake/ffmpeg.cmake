# libavcodec, libswresample and libavutil as one link target, ak_ffmpeg:
# Debian's shared libraries on Linux, the static minimal build of
# .ci/cross-deps.sh (with the system libraries it needs) on Windows.
#   include(${CMAKE_SOURCE_DIR}/cmake/ffmpeg.cmake)
#   target_link_libraries(mine PRIVATE ak_ffmpeg)
include_guard(GLOBAL)

find_package(PkgConfig REQUIRED)
pkg_check_modules(AK_FFMPEG REQUIRED libavcodec libswresample libavutil)

add_library(ak_ffmpeg INTERFACE IMPORTED GLOBAL)
if(WIN32)
  target_include_directories(ak_ffmpeg SYSTEM INTERFACE ${AK_FFMPEG_STATIC_INCLUDE_DIRS})
  target_link_libraries(ak_ffmpeg INTERFACE ${AK_FFMPEG_STATIC_LDFLAGS})
else()
  target_include_directories(ak_ffmpeg SYSTEM INTERFACE ${AK_FFMPEG_INCLUDE_DIRS})
  target_link_libraries(ak_ffmpeg INTERFACE ${AK_FFMPEG_LINK_LIBRARIES})
endif()
