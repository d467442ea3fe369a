# Build rules for guest code: programs for the console's R3000A, compiled with
# Debian's mipsel cross compiler (package gcc-mipsel-linux-gnu).
#
# Included from content/CMakeLists.txt. After inclusion QV_GUEST_ENABLED tells
# whether guest content can be built; when it is OFF (cross compiler missing or
# -DQV_BUILD_GUEST=OFF) every function below does nothing, so callers need no
# guards of their own.
#
#   qv_guest_library(<name> SOURCES <files...>
#                    [INCLUDES <dirs...>] [DEFINES <defs...>] [CFLAGS <flags...>])
#       Static guest archive lib<name>.a; target guest_<name>.
#       Pass it to qv_guest_executable(... LIBS <name>). Define it before use.
#
#   qv_guest_executable(<name> SOURCES <files...>
#                       [LIBS <guest libraries...>]
#                       [LINKER_SCRIPT <file>] [ORIGIN <address>]
#                       [INCLUDES <dirs...>] [DEFINES <defs...>]
#                       [CFLAGS <flags...>] [LDFLAGS <flags...>]
#                       [DEPENDS <files or targets...>]
#                       [EXE] [ROM] [STACK <address>] [OUTPUT_DIR <dir>])
#       Links <name>.elf and always writes <name>.img, the flat image of the
#       loadable sections starting at the lowest one (an overlay blob, or a
#       kernel image to pull into a ROM with .incbin). Every ELF is checked by
#       mips1-check during the build (the build fails on any instruction that
#       is not plain MIPS I / R3000A).
#       EXE: also <name>.exe, a PS-X EXE made by psxexe-pack (entry = ELF entry,
#            gp = _gp, bss from the ELF's NOBITS part, STACK = initial sp,
#            default 0x801EFF00, below the result block, leaving the top of
#            RAM to the BIOS shell's own stack).
#       ROM: also <name>.rom, the image padded to exactly 512 KiB; the ELF must
#            be linked at 0xBFC00000 (the build fails when it does not fit).
#       Without LINKER_SCRIPT the default script below links .text (with
#       .text.start first), .rodata, .data, then .bss at ORIGIN (default
#       0x80010000) and defines __bss_start, __bss_end, _gp and _end.
#       DEPENDS: extra inputs, e.g. files pulled in with .incbin.
#       Output directory: OUTPUT_DIR or the current binary folder.
#       Target guest_<name>, whose properties QV_GUEST_ELF, QV_GUEST_BIN,
#       QV_GUEST_EXE and QV_GUEST_ROM hold the output paths.
#
#   qv_guest_disc(<name> BOOT <guest executable name> [BOOT_NAME <NAME.EXT>]
#                 [FILES <NAME.EXT=path>...] [STREAMS <NAME.EXT=path>...]
#                 [AUDIO <raw 44.1 kHz s16le stereo files>...]
#                 [INTERLEAVE <NAME.EXT=stride:records[,records...]>...]
#                 [OUTPUT_DIR <dir>] [DEPENDS <targets...>])
#       Disc image <name>.bin + <name>.cue made by discimage-build: an ISO9660
#       data track with SYSTEM.CNF booting the named executable's .exe (stored
#       as BOOT_NAME, default PSX.EXE; a game's discs store it under their
#       serial, such as SLUS_990.01) plus the extra files, then one CD audio track per AUDIO
#       file; every track lasts at least four seconds (300 sectors). SYSTEM.CNF
#       sets STACK = 801EFF00. STREAMS files are whole Mode 2 sector records
#       (movie-encode's output, XA audio) written one sector each;
#       INTERLEAVE files are several such record files woven into one (record
#       j of file i at sector j * stride + i). Target
#       disc_<name>; properties QV_DISC_BIN and QV_DISC_CUE.
#
# The lists of everything built are kept in the global properties
# QV_GUEST_ELFS, QV_GUEST_EXES, QV_GUEST_ROMS and QV_GUEST_DISCS (cue paths);
# content/CMakeLists.txt writes them into ${CMAKE_BINARY_DIR}/content/
# guest_manifest.txt ("<elf|exe|rom|disc> <path>" lines, and a
# "boot <cue>=<boot name>=<exe>" line per disc) for the host tests,
# and its target guest_content builds all of them.
#
# Guest sources include from the project root ("content/runtime/result.h").
# C files are compiled with -O2; .S files go through the preprocessor.

# Script mode: `cmake -DFILE=<path> -DSIZE=<bytes> -P Guest.cmake` fails unless
# the file has exactly that size (used on ROM images).
if(CMAKE_SCRIPT_MODE_FILE)
  file(SIZE "${FILE}" qv_size)
  if(NOT qv_size EQUAL SIZE)
    message(FATAL_ERROR "${FILE}: ${qv_size} bytes, expected ${SIZE}")
  endif()
  return()
endif()

set(QV_GUEST_PREFIX mipsel-linux-gnu- CACHE STRING "Prefix of the guest cross tools")
find_program(QV_GUEST_CC ${QV_GUEST_PREFIX}gcc)
find_program(QV_GUEST_AR ${QV_GUEST_PREFIX}ar)
find_program(QV_GUEST_OBJCOPY ${QV_GUEST_PREFIX}objcopy)

set(QV_GUEST_ENABLED OFF)
if(NOT QV_BUILD_GUEST)
  message(STATUS "Guest content: skipped (QV_BUILD_GUEST is OFF)")
elseif(NOT QV_GUEST_CC OR NOT QV_GUEST_AR OR NOT QV_GUEST_OBJCOPY)
  message(WARNING "Guest content: skipped, ${QV_GUEST_PREFIX}gcc/ar/objcopy not found. "
                  "Install gcc-mipsel-linux-gnu and binutils-mipsel-linux-gnu (scripts/setup does).")
else()
  set(QV_GUEST_ENABLED ON)
  message(STATUS "Guest content: ${QV_GUEST_CC}")
endif()

set(QV_GUEST_ARCH_FLAGS
  -march=r3000 -mabi=32 -msoft-float -mno-abicalls -fno-pic -G0 -mno-llsc
  -mno-check-zero-division -ffreestanding -nostdlib)
set(QV_GUEST_CFLAGS
  ${QV_GUEST_ARCH_FLAGS} -O2 -g -Wall -Wextra -std=gnu11
  -fno-stack-protector -fno-asynchronous-unwind-tables -fno-unwind-tables
  -fno-common -ffunction-sections -fdata-sections -fno-tree-loop-distribute-patterns)
if(QV_WERROR)
  list(APPEND QV_GUEST_CFLAGS -Werror)
endif()
set(QV_GUEST_ASFLAGS ${QV_GUEST_ARCH_FLAGS} -g)
set(QV_GUEST_LDFLAGS ${QV_GUEST_ARCH_FLAGS} -static -no-pie -Wl,--build-id=none -Wl,--no-warn-rwx-segments)

set(QV_GUEST_DEFAULT_LDSCRIPT ${CMAKE_BINARY_DIR}/guest/default.ld)
file(WRITE ${QV_GUEST_DEFAULT_LDSCRIPT}.in [=[
/* Default layout of a guest program: one loadable block from the origin. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_start)
SECTIONS
{
  . = __qv_origin;
  .text : { KEEP(*(.text.start)) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) *(.sdata .sdata.*) . = ALIGN(4); }
  _gp = ALIGN(16) + 0x7FF0;
  .bss (NOLOAD) : {
    . = ALIGN(4);
    __bss_start = .;
    *(.sbss .sbss.*) *(.bss .bss.*) *(COMMON)
    . = ALIGN(4);
    __bss_end = .;
  }
  _end = .;
  /DISCARD/ : {
    *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.note .note.*)
    *(.gnu.attributes) *(.eh_frame .eh_frame_hdr) *(.mdebug.*)
  }
}
]=])
configure_file(${QV_GUEST_DEFAULT_LDSCRIPT}.in ${QV_GUEST_DEFAULT_LDSCRIPT} COPYONLY)

# Compiles SOURCES into objects under <objdir>; the object list goes to <out_var>.
function(_qv_guest_compile out_var objdir)
  cmake_parse_arguments(A "" "" "SOURCES;INCLUDES;DEFINES;CFLAGS;DEPENDS" ${ARGN})
  set(inc_flags -I${CMAKE_SOURCE_DIR} -I${CMAKE_CURRENT_SOURCE_DIR})
  foreach(d IN LISTS A_INCLUDES)
    get_filename_component(d ${d} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND inc_flags -I${d})
  endforeach()
  set(def_flags)
  foreach(d IN LISTS A_DEFINES)
    list(APPEND def_flags -D${d})
  endforeach()
  set(objs)
  foreach(src IN LISTS A_SOURCES)
    get_filename_component(src ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH rel ${CMAKE_CURRENT_SOURCE_DIR} ${src})
    string(REGEX REPLACE "[^A-Za-z0-9_.]" "_" rel "${rel}")
    set(obj ${objdir}/${rel}.o)
    get_filename_component(ext ${src} LAST_EXT)
    if(ext STREQUAL ".c")
      set(flags ${QV_GUEST_CFLAGS} ${A_CFLAGS})
    elseif(ext STREQUAL ".S" OR ext STREQUAL ".s")
      set(flags ${QV_GUEST_ASFLAGS} ${A_CFLAGS})
    else()
      message(FATAL_ERROR "guest source ${src}: only .c, .S and .s are supported")
    endif()
    add_custom_command(OUTPUT ${obj}
      COMMAND ${QV_GUEST_CC} ${flags} ${inc_flags} ${def_flags} -MD -MF ${obj}.d -MT ${obj} -c ${src} -o ${obj}
      DEPENDS ${src} ${A_DEPENDS}
      DEPFILE ${obj}.d
      COMMENT "Guest compile ${rel}"
      VERBATIM)
    list(APPEND objs ${obj})
  endforeach()
  set(${out_var} ${objs} PARENT_SCOPE)
endfunction()

function(qv_guest_library name)
  if(NOT QV_GUEST_ENABLED)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;INCLUDES;DEFINES;CFLAGS" ${ARGN})
  set(objdir ${CMAKE_CURRENT_BINARY_DIR}/guest_obj/${name})
  _qv_guest_compile(objs ${objdir} SOURCES ${A_SOURCES} INCLUDES ${A_INCLUDES}
                    DEFINES ${A_DEFINES} CFLAGS ${A_CFLAGS})
  set(archive ${CMAKE_CURRENT_BINARY_DIR}/lib${name}.a)
  add_custom_command(OUTPUT ${archive}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${archive}
    COMMAND ${QV_GUEST_AR} rcs ${archive} ${objs}
    DEPENDS ${objs}
    COMMENT "Guest archive lib${name}.a"
    VERBATIM)
  add_custom_target(guest_${name} DEPENDS ${archive})
  set_property(GLOBAL PROPERTY QV_GUEST_LIB_${name} ${archive})
endfunction()

function(qv_guest_executable name)
  if(NOT QV_GUEST_ENABLED)
    return()
  endif()
  cmake_parse_arguments(A "EXE;ROM" "LINKER_SCRIPT;ORIGIN;STACK;OUTPUT_DIR"
                        "SOURCES;LIBS;INCLUDES;DEFINES;CFLAGS;LDFLAGS;DEPENDS" ${ARGN})
  set(outdir ${CMAKE_CURRENT_BINARY_DIR})
  if(A_OUTPUT_DIR)
    set(outdir ${A_OUTPUT_DIR})
  endif()
  set(objdir ${CMAKE_CURRENT_BINARY_DIR}/guest_obj/${name})
  _qv_guest_compile(objs ${objdir} SOURCES ${A_SOURCES} INCLUDES ${A_INCLUDES}
                    DEFINES ${A_DEFINES} CFLAGS ${A_CFLAGS} DEPENDS ${A_DEPENDS})

  set(libs)
  set(lib_targets)
  foreach(l IN LISTS A_LIBS)
    get_property(archive GLOBAL PROPERTY QV_GUEST_LIB_${l})
    if(NOT archive)
      message(FATAL_ERROR "qv_guest_executable(${name}): guest library '${l}' is not defined (yet)")
    endif()
    list(APPEND libs ${archive})
    list(APPEND lib_targets guest_${l})
  endforeach()

  set(script ${QV_GUEST_DEFAULT_LDSCRIPT})
  if(A_LINKER_SCRIPT)
    get_filename_component(script ${A_LINKER_SCRIPT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  set(origin 0x80010000)
  if(A_ORIGIN)
    set(origin ${A_ORIGIN})
  endif()

  set(elf ${outdir}/${name}.elf)
  set(bin ${outdir}/${name}.img)
  set(map ${outdir}/${name}.map)
  set(checked ${objdir}/${name}.mips1.ok)
  add_custom_command(OUTPUT ${elf} ${map}
    COMMAND ${QV_GUEST_CC} ${QV_GUEST_LDFLAGS} ${A_LDFLAGS} -T ${script}
            -Wl,--defsym,__qv_origin=${origin} -Wl,-Map,${map}
            -o ${elf} ${objs} -Wl,--start-group ${libs} -Wl,--end-group
    DEPENDS ${objs} ${libs} ${lib_targets} ${script}
    COMMENT "Guest link ${name}.elf"
    VERBATIM)
  add_custom_command(OUTPUT ${checked}
    COMMAND $<TARGET_FILE:mips1-check> ${elf}
    COMMAND ${CMAKE_COMMAND} -E touch ${checked}
    DEPENDS ${elf} mips1-check
    COMMENT "MIPS I check ${name}.elf"
    VERBATIM)
  add_custom_command(OUTPUT ${bin}
    COMMAND ${QV_GUEST_OBJCOPY} -O binary ${elf} ${bin}
    DEPENDS ${elf}
    COMMENT "Guest flat image ${name}.img"
    VERBATIM)
  set(outputs ${elf} ${bin} ${checked})

  set(exe "")
  if(A_EXE)
    set(exe ${outdir}/${name}.exe)
    set(stack 0x801EFF00)
    if(A_STACK)
      set(stack ${A_STACK})
    endif()
    add_custom_command(OUTPUT ${exe}
      COMMAND $<TARGET_FILE:psxexe-pack> --stack ${stack} ${elf} ${exe}
      DEPENDS ${elf} psxexe-pack
      COMMENT "PS-X EXE ${name}.exe"
      VERBATIM)
    list(APPEND outputs ${exe})
    set_property(GLOBAL APPEND PROPERTY QV_GUEST_EXES ${exe})
  endif()

  set(rom "")
  if(A_ROM)
    set(rom ${outdir}/${name}.rom)
    add_custom_command(OUTPUT ${rom}
      COMMAND ${QV_GUEST_OBJCOPY} -O binary --pad-to 0xFFFFFFFFBFC80000 ${elf} ${rom}
      COMMAND ${CMAKE_COMMAND} -DFILE=${rom} -DSIZE=524288 -P ${CMAKE_SOURCE_DIR}/cmake/Guest.cmake
      DEPENDS ${elf}
      COMMENT "Guest ROM image ${name}.rom"
      VERBATIM)
    list(APPEND outputs ${rom})
    set_property(GLOBAL APPEND PROPERTY QV_GUEST_ROMS ${rom})
  endif()

  add_custom_target(guest_${name} ALL DEPENDS ${outputs})
  set_target_properties(guest_${name} PROPERTIES
    QV_GUEST_ELF ${elf} QV_GUEST_BIN ${bin} QV_GUEST_EXE "${exe}" QV_GUEST_ROM "${rom}")
  set_property(GLOBAL APPEND PROPERTY QV_GUEST_ELFS ${elf})
  set_property(GLOBAL APPEND PROPERTY QV_GUEST_TARGETS guest_${name})
endfunction()

function(qv_guest_disc name)
  if(NOT QV_GUEST_ENABLED)
    return()
  endif()
  cmake_parse_arguments(A "" "BOOT;BOOT_NAME;OUTPUT_DIR" "FILES;STREAMS;AUDIO;INTERLEAVE;DEPENDS" ${ARGN})
  if(NOT A_BOOT)
    message(FATAL_ERROR "qv_guest_disc(${name}): BOOT <guest executable> is required")
  endif()
  set(outdir ${CMAKE_CURRENT_BINARY_DIR})
  if(A_OUTPUT_DIR)
    set(outdir ${A_OUTPUT_DIR})
  endif()
  get_target_property(boot_exe guest_${A_BOOT} QV_GUEST_EXE)
  if(NOT boot_exe)
    message(FATAL_ERROR "qv_guest_disc(${name}): guest executable '${A_BOOT}' was not built with EXE")
  endif()
  if(NOT A_BOOT_NAME)
    set(A_BOOT_NAME PSX.EXE)
  endif()
  set(args --boot ${A_BOOT_NAME}=${boot_exe})
  set(deps ${boot_exe} guest_${A_BOOT})
  foreach(kind FILES STREAMS)
    string(TOLOWER ${kind} opt)
    string(REGEX REPLACE "s$" "" opt "${opt}")
    foreach(f IN LISTS A_${kind})
      string(FIND "${f}" "=" eq)
      if(eq LESS 1)
        message(FATAL_ERROR "qv_guest_disc(${name}): ${kind} entries are NAME.EXT=path, got '${f}'")
      endif()
      math(EXPR after "${eq} + 1")
      string(SUBSTRING "${f}" 0 ${eq} fname)
      string(SUBSTRING "${f}" ${after} -1 fpath)
      get_filename_component(fpath ${fpath} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
      list(APPEND args --${opt} ${fname}=${fpath})
      list(APPEND deps ${fpath})
    endforeach()
  endforeach()
  list(APPEND deps ${A_DEPENDS})
  foreach(f IN LISTS A_INTERLEAVE)
    list(APPEND args --interleave ${f})
  endforeach()
  foreach(a IN LISTS A_AUDIO)
    get_filename_component(a ${a} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND args --audio ${a})
    list(APPEND deps ${a})
  endforeach()
  set(bin ${outdir}/${name}.bin)
  set(cue ${outdir}/${name}.cue)
  add_custom_command(OUTPUT ${bin} ${cue}
    COMMAND $<TARGET_FILE:discimage-build> --volume ${name} ${args} --out ${cue}
    DEPENDS ${deps} discimage-build
    COMMENT "Disc image ${name}.cue"
    VERBATIM)
  add_custom_target(disc_${name} ALL DEPENDS ${bin} ${cue})
  set_target_properties(disc_${name} PROPERTIES QV_DISC_BIN ${bin} QV_DISC_CUE ${cue})
  set_property(GLOBAL APPEND PROPERTY QV_GUEST_DISCS ${cue})
  set_property(GLOBAL APPEND PROPERTY QV_GUEST_DISC_BOOTS "${cue}=${A_BOOT_NAME}=${boot_exe}")
  set_property(GLOBAL APPEND PROPERTY QV_GUEST_TARGETS disc_${name})
endfunction()
