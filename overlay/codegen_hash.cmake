# Writes OUT with the codegen identity: the first 32 bits of the SHA-256 of
# every header that generated code and overlay libraries compile against,
# plus the generator's sources, named relative to ROOT. Run at build time;
# LIST names a file that holds one input path per line.
file(STRINGS ${LIST} FILES)
set(text "")
foreach(f ${FILES})
  if(EXISTS ${f})
    file(READ ${f} body)
    file(RELATIVE_PATH rel ${ROOT} ${f})
    string(APPEND text "${rel}\n${body}\n")
  endif()
endforeach()
string(SHA256 digest "${text}")
string(SUBSTRING "${digest}" 0 8 head)
set(content "// Generated at build time; do not edit.\n#pragma once\n#define QV_OVERLAY_CODEGEN_HASH 0x${head}u\n")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
else()
  set(old "")
endif()
if(NOT old STREQUAL content)
  file(WRITE ${OUT} "${content}")
endif()
