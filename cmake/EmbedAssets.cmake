# corvel_embed_assets(TARGET DIR): a static library holding every file under
# DIR as read-only data, reachable through corvel/shell/assets.h. The bytes
# are pulled in with the assembler's .incbin, so large bundles cost no
# compile time; each file is a dependency, so a rebuilt page is re-embedded.
function(corvel_embed_assets target dir)
  if(NOT EXISTS "${dir}/index.html")
    message(FATAL_ERROR "No built pages in ${dir} (index.html missing). "
      "Build them first: (cd frontend && npm ci && npm run build)")
  endif()
  file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${dir}/*")
  list(SORT files)
  set(decls "")
  set(rows "")
  set(index 0)
  foreach(file IN LISTS files)
    file(RELATIVE_PATH rel "${dir}" "${file}")
    if(file MATCHES "[\"\\\\\n]")
      message(FATAL_ERROR "Page file name cannot be embedded: ${file}")
    endif()
    set(sym "corvel_asset_${index}")
    string(APPEND decls
      "asm(\".section .rodata\\n.balign 16\\n.globl ${sym}\\n${sym}:\\n"
      ".incbin \\\"${file}\\\"\\n.globl ${sym}_end\\n${sym}_end:\\n"
      ".byte 0\\n.previous\\n\");\n"
      "extern \"C\" const unsigned char ${sym}[];\n"
      "extern \"C\" const unsigned char ${sym}_end[];\n")
    string(APPEND rows "    {\"/${rel}\", ${sym}, ${sym}_end},\n")
    math(EXPR index "${index} + 1")
  endforeach()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp")
  file(CONFIGURE OUTPUT "${out}" CONTENT
"// Generated at build time from the built page files. Do not edit.
#include \"corvel/shell/assets.h\"

@decls@
namespace corvel::shell {
namespace {
struct Row { const char* path; const unsigned char* begin; const unsigned char* end; };
const Row kRows[] = {
@rows@};
}  // namespace

std::vector<EmbeddedFile> EmbeddedFiles() {
  std::vector<EmbeddedFile> out;
  for (const Row& r : kRows) {
    out.push_back({r.path, std::string_view(reinterpret_cast<const char*>(r.begin),
                                            static_cast<std::size_t>(r.end - r.begin))});
  }
  return out;
}
}  // namespace corvel::shell
" @ONLY)
  add_library(${target} STATIC "${out}")
  set_source_files_properties("${out}" PROPERTIES OBJECT_DEPENDS "${files}")
endfunction()
