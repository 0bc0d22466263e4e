# Every outside library the system uses, gathered into one interface target.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(TBB REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(nlohmann_json REQUIRED)

pkg_check_modules(ORV_PKG REQUIRED IMPORTED_TARGET
  sqlite3 flac++ flac wavpack
  fftw3f fftw3 libzip zlib libbrotlidec libbrotlienc libutf8proc re2 libxxhash libcrypto
  portaudio-2.0 alsa)
# The desktop's services (Trash, opening files) for the platform layer, and
# the window's toolkit and web view for the shell alone: the command-line
# program, which has no window, links neither of the latter.
# FFmpeg: its headers only. The general decoder loads the libraries when it
# first needs them (src/audio/ffmpeg/ffmpeg_library.cpp), so that no start of
# the program waits for them.
pkg_check_modules(ORV_FFMPEG REQUIRED libavformat libavcodec libswresample libavutil)
pkg_check_modules(ORV_GIO REQUIRED IMPORTED_TARGET gio-2.0)
pkg_check_modules(ORV_GUI REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 gio-2.0)
# What the module loaded into the web view's page process links.
pkg_check_modules(ORV_PAGE REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1 gio-unix-2.0)

add_library(orv_deps INTERFACE)
target_compile_definitions(orv_deps INTERFACE ASIO_STANDALONE SPDLOG_FMT_EXTERNAL
  ORV_VERSION="${PROJECT_VERSION}")
target_include_directories(orv_deps SYSTEM INTERFACE ${ORV_FFMPEG_INCLUDE_DIRS})
target_compile_options(orv_deps INTERFACE ${ORV_FFMPEG_CFLAGS_OTHER})
target_link_libraries(orv_deps INTERFACE
  PkgConfig::ORV_PKG TBB::tbb fmt::fmt spdlog::spdlog
  nlohmann_json::nlohmann_json Threads::Threads ${CMAKE_DL_LIBS})
