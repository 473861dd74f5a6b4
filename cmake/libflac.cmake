# libFLAC and its C++ wrapper as one interface target, ak_libflac. The
# Windows build links them statically.
include_guard(GLOBAL)
find_path(AK_FLACPP_INCLUDE_DIR FLAC++/decoder.h REQUIRED)
find_library(AK_FLACPP_LIBRARY FLAC++ REQUIRED)
find_library(AK_FLAC_LIBRARY FLAC REQUIRED)
add_library(ak_libflac INTERFACE)
target_include_directories(ak_libflac SYSTEM INTERFACE ${AK_FLACPP_INCLUDE_DIR})
target_link_libraries(ak_libflac INTERFACE ${AK_FLACPP_LIBRARY} ${AK_FLAC_LIBRARY})
if(WIN32)
  target_compile_definitions(ak_libflac INTERFACE FLAC__NO_DLL)
  target_link_libraries(ak_libflac INTERFACE ssp)
endif()
