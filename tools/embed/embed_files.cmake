# Writes a C++ source holding every file of the built page, Brotli-compressed, and the window
# icon. Run as: cmake -DDIST=dir -DICON=png -DBROTLI=prog -DOUT=file.cpp -P embed_files.cmake
file(GLOB_RECURSE files RELATIVE ${DIST} ${DIST}/*)
list(SORT files)
set(arrays "")
set(entries "")
set(n 0)
function(hex_array var path)
  file(READ ${path} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" hex "${hex}")
  set(${var} "${hex}" PARENT_SCOPE)
endfunction()
foreach(rel ${files})
  get_filename_component(ext ${rel} LAST_EXT)
  string(TOLOWER "${ext}" ext)
  set(mime "application/octet-stream")
  if(ext STREQUAL ".html")
    set(mime "text/html; charset=utf-8")
  elseif(ext STREQUAL ".js" OR ext STREQUAL ".mjs")
    set(mime "text/javascript; charset=utf-8")
  elseif(ext STREQUAL ".css")
    set(mime "text/css; charset=utf-8")
  elseif(ext STREQUAL ".json")
    set(mime "application/json")
  elseif(ext STREQUAL ".svg")
    set(mime "image/svg+xml")
  elseif(ext STREQUAL ".png")
    set(mime "image/png")
  elseif(ext STREQUAL ".ico")
    set(mime "image/x-icon")
  elseif(ext STREQUAL ".woff2")
    set(mime "font/woff2")
  endif()
  set(packed ${OUT}.${n}.br)
  execute_process(COMMAND ${BROTLI} -f -q 11 -o ${packed} ${DIST}/${rel} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "brotli failed on ${rel}")
  endif()
  hex_array(hex ${packed})
  file(REMOVE ${packed})
  string(APPEND arrays "const uint8_t file${n}[] = {\n${hex}};\n")
  string(APPEND entries "      {\"/${rel}\", \"${mime}\", {file${n}, sizeof file${n}}},\n")
  math(EXPR n "${n} + 1")
endforeach()
hex_array(icon ${ICON})
file(WRITE ${OUT}.tmp "// Made by tools/embed/embed_files.cmake from the built page; do not edit.
#include \"manifest/page_files.hpp\"

namespace moravel_qc {
namespace {
${arrays}const uint8_t icon[] = {
${icon}};
}  // namespace

std::vector<EmbeddedFile> embedded_page_files() {
  return {
${entries}  };
}

std::span<const uint8_t> embedded_window_icon() { return {icon, sizeof icon}; }

}  // namespace moravel_qc
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
