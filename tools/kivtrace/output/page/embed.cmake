# embed.cmake - the page's templates (of a trace, of a diff), the head they
# share, style and script as C strings, so that the program carries them
# wherever it runs.
#   cmake -DOUTPUT=page_assets.h -DSOURCE_DIR=<this folder> -P embed.cmake
set(assets "kPageTemplate=page.html" "kDiffTemplate=diff.html" "kPageHead=head.html"
    "kPageStyle=page.css" "kPageScript=page.js")
set(header "/* Made by embed.cmake from the files of tools/kivtrace/output/page: do not edit. */\n")
foreach(asset IN LISTS assets)
    string(REPLACE "=" ";" pair "${asset}")
    list(GET pair 0 name)
    list(GET pair 1 file)
    file(READ "${SOURCE_DIR}/${file}" hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)"
           "\\1\n" bytes "${bytes}")
    string(APPEND header "static const char ${name}[] = {\n${bytes}0};\n")
endforeach()
file(WRITE "${OUTPUT}.tmp" "${header}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
