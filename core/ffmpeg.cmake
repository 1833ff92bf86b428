# The FFmpeg the engine links: target orrisong_ffmpeg.
#
# By default a lean static build of Debian's own FFmpeg source package (scripts/fetch-ffmpeg-source.sh
# fetches it; install-deps.sh runs that), configured with --disable-everything plus exactly the
# components below and nothing the engine does not call: no programs, devices, filters, network or
# autodetected libraries. Debian's shared FFmpeg links over a hundred libraries (encoders, network,
# video) whose loading alone costs a launch about 100 ms and 30 MB; this build costs a few.
#
# -DSKIFFDECK_SYSTEM_FFMPEG=ON links the system's shared FFmpeg instead (for distribution packages).

option(SKIFFDECK_SYSTEM_FFMPEG "Link the system's shared FFmpeg instead of the lean static build" OFF)

# Every FFmpeg component the engine uses, and only those: the demuxers of the built-in readers
# (core/audio_format/framework/entries.cpp), the parsers those demuxers run, the decoders of the
# built-in decoder table and of the readers that probe their streams by decoding a few frames, the
# Monkey's Audio and AAC decoders our own readers borrow, and the null bitstream filter every
# decoder runs its packets through. A format added to the built-ins adds its components here;
# ffmpeg_components_test fails while one is missing.
set(SKIFFDECK_FFMPEG_COMPONENTS
  demuxer:aac demuxer:aiff demuxer:flac demuxer:mov demuxer:mp3 demuxer:ogg demuxer:wav
  parser:aac parser:flac parser:mpegaudio
  decoder:aac decoder:alac decoder:ape decoder:flac decoder:mp1 decoder:mp2 decoder:mp3float decoder:vorbis
  decoder:pcm_alaw decoder:pcm_mulaw
  decoder:pcm_s8 decoder:pcm_u8
  decoder:pcm_s16le decoder:pcm_s16be decoder:pcm_u16le decoder:pcm_u16be
  decoder:pcm_s24le decoder:pcm_s24be decoder:pcm_u24le decoder:pcm_u24be
  decoder:pcm_s32le decoder:pcm_s32be decoder:pcm_u32le decoder:pcm_u32be
  decoder:pcm_f32le decoder:pcm_f32be decoder:pcm_f64le decoder:pcm_f64be
  bsf:null)

add_library(orrisong_ffmpeg INTERFACE)

if(SKIFFDECK_SYSTEM_FFMPEG)
  pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)
  target_link_libraries(orrisong_ffmpeg INTERFACE PkgConfig::FFMPEG)
  return()
endif()

# The same folder scripts/fetch-ffmpeg-source.sh unpacks into (both follow SKIFFDECK_FFMPEG_CACHE in
# the environment).
set(ffmpeg_default_cache "${PROJECT_SOURCE_DIR}/build/ffmpeg")
if(DEFINED ENV{SKIFFDECK_FFMPEG_CACHE})
  set(ffmpeg_default_cache "$ENV{SKIFFDECK_FFMPEG_CACHE}")
endif()
set(SKIFFDECK_FFMPEG_CACHE "${ffmpeg_default_cache}" CACHE PATH
    "Where the FFmpeg source package is unpacked and its lean builds are kept")
set(ffmpeg_source "${SKIFFDECK_FFMPEG_CACHE}/source/current")
if(NOT EXISTS "${ffmpeg_source}/configure" OR NOT EXISTS "${ffmpeg_source}/debian/changelog")
  message(FATAL_ERROR "No FFmpeg source package in ${SKIFFDECK_FFMPEG_CACHE}/source: run scripts/install-deps.sh "
                      "(or configure with -DSKIFFDECK_SYSTEM_FFMPEG=ON to link the system's FFmpeg)")
endif()
file(REAL_PATH "${ffmpeg_source}" ffmpeg_source)
file(STRINGS "${ffmpeg_source}/debian/changelog" ffmpeg_changelog_head LIMIT_COUNT 1)
string(REGEX MATCH "\\(([^)]+)\\)" _ "${ffmpeg_changelog_head}")
set(ffmpeg_version "${CMAKE_MATCH_1}")

set(ffmpeg_flags
  --disable-everything --disable-programs --disable-doc --disable-network --disable-autodetect
  --disable-avdevice --disable-avfilter --disable-swscale --disable-swresample --disable-postproc
  --enable-pthreads  # FFmpeg's one-time table set-up is only thread-safe with them; the engine decodes on several threads
  --enable-static --disable-shared --enable-pic)
foreach(component ${SKIFFDECK_FFMPEG_COMPONENTS})
  string(REPLACE ":" "=" flag "${component}")
  list(APPEND ffmpeg_flags "--enable-${flag}")
endforeach()

# One build per source version, flag set and C compiler, shared by every build folder of this tree.
find_program(FFMPEG_CC NAMES cc gcc REQUIRED)
execute_process(COMMAND "${FFMPEG_CC}" --version OUTPUT_VARIABLE ffmpeg_cc_version ERROR_QUIET)
string(SHA256 ffmpeg_key "${ffmpeg_version};${ffmpeg_flags};${FFMPEG_CC};${ffmpeg_cc_version}")
string(SUBSTRING "${ffmpeg_key}" 0 16 ffmpeg_key)
string(REGEX REPLACE "^[0-9]+:" "" ffmpeg_dir_version "${ffmpeg_version}")
set(ffmpeg_prefix "${SKIFFDECK_FFMPEG_CACHE}/lean-${ffmpeg_dir_version}-${ffmpeg_key}")
set(ffmpeg_libs avformat avcodec avutil)

file(MAKE_DIRECTORY "${ffmpeg_prefix}")
file(LOCK "${ffmpeg_prefix}/.lock" GUARD FILE TIMEOUT 1800)
if(NOT EXISTS "${ffmpeg_prefix}/.built")
  message(STATUS "Building FFmpeg ${ffmpeg_version} (lean, static) in ${ffmpeg_prefix}")
  set(ffmpeg_build "${ffmpeg_prefix}/build")
  file(REMOVE_RECURSE "${ffmpeg_build}" "${ffmpeg_prefix}/include" "${ffmpeg_prefix}/lib")
  file(MAKE_DIRECTORY "${ffmpeg_build}")
  set(ffmpeg_cc "${FFMPEG_CC}")
  if(CMAKE_C_COMPILER_LAUNCHER)
    list(JOIN CMAKE_C_COMPILER_LAUNCHER " " ffmpeg_launcher)
    set(ffmpeg_cc "${ffmpeg_launcher} ${FFMPEG_CC}")
  endif()
  cmake_host_system_information(RESULT ffmpeg_jobs QUERY NUMBER_OF_LOGICAL_CORES)
  set(ffmpeg_log "${ffmpeg_prefix}/build.log")
  foreach(step
      "${ffmpeg_source}/configure;--prefix=${ffmpeg_prefix};--cc=${ffmpeg_cc};${ffmpeg_flags}"
      "make;-j${ffmpeg_jobs}"
      "make;install")
    execute_process(COMMAND ${step} WORKING_DIRECTORY "${ffmpeg_build}" RESULT_VARIABLE status
                    OUTPUT_VARIABLE out ERROR_VARIABLE out)
    file(APPEND "${ffmpeg_log}" "${out}")
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "FFmpeg build step failed (${step}); see ${ffmpeg_log}")
    endif()
  endforeach()
  file(REMOVE_RECURSE "${ffmpeg_build}" "${ffmpeg_prefix}/share" "${ffmpeg_prefix}/lib/pkgconfig")
  file(TOUCH "${ffmpeg_prefix}/.built")
endif()
file(LOCK "${ffmpeg_prefix}/.lock" RELEASE)

foreach(lib ${ffmpeg_libs})
  add_library(orrisong_ffmpeg_${lib} STATIC IMPORTED)
  set_target_properties(orrisong_ffmpeg_${lib} PROPERTIES IMPORTED_LOCATION "${ffmpeg_prefix}/lib/lib${lib}.a")
endforeach()
# Static libraries in dependency order, then what FFmpeg itself links.
target_link_libraries(orrisong_ffmpeg INTERFACE orrisong_ffmpeg_avformat orrisong_ffmpeg_avcodec orrisong_ffmpeg_avutil
                      Threads::Threads m)
# Ahead of any system include folder, so that a system FFmpeg's headers are never picked up.
target_include_directories(orrisong_ffmpeg SYSTEM BEFORE INTERFACE "${ffmpeg_prefix}/include")
