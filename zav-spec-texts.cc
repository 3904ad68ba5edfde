// The driver's built-in spec texts, exactly as the driver holds them: one
// definition per line, so each can be checked by eye.  The spec store
// links the static rows at start-up, and load_builtin_specs rewrites the
// libzav and link texts.
#include "zav-spec-texts.h"

// Static specs, in table order.
const char *asm_spec = "%{m16|m32:--32}  %{m16|m32|mx32:;:--64}  %{mx32:--x32}  %{msse2avx:%{!mavx:-msse2avx}}";
// The space before %* splits the result into two words: -ffile-prefix-map=/a=/b reaches the
// assembler as --debug-prefix-map followed by /a=/b.
const char *asm_debug_spec = "%{g*:%{%:debug-level-gt(0):}} %{ffile-prefix-map=*:--debug-prefix-map %*} %{fdebug-prefix-map=*:--debug-prefix-map %*}";
// The tests run from the highest version down and the first that holds is taken, so their order
// matters. Version 4 fails gt(4), passes gt(3) and gives --gdwarf-4. Version 5 would pass gt(3)
// and gt(2) as well, so it has to be caught first; version 2 passes none and falls to --gdwarf2.
const char *asm_debug_option_spec = "%{g*:%{%:debug-level-gt(0):%{%:dwarf-version-gt(4):--gdwarf-5 ;%:dwarf-version-gt(3):--gdwarf-4 ;%:dwarf-version-gt(2):--gdwarf-3 ;:--gdwarf2 }}}";
// The leading newline runs the assembler before objcopy reads its object, and the second newline
// completes the extraction before the strip. Without -c the object is %U%O, which reuses the
// temporary name that %u%O in asm_options_spec made; %u here would create a different, empty file.
const char *asm_final_spec = "%{gsplit-dwarf: \n       objcopy --extract-dwo \t %{c:%{o*:%*}%{!o*:%w%b%O}}%{!c:%U%O} \t %b.dwo \n       objcopy --strip-dwo \t %{c:%{o*:%*}%{!o*:%w%b%O}}%{!c:%U%O}     }";
// Under -c the object is the -o file or, without one, the base name plus .o. Otherwise %w makes
// end_argument record the temporary object in output_names, where %o finds it for the link.
const char *asm_options_spec = "%{-target-help:%:print-asm-header()} %{v} %{w:-W} %{I*} %(asm_debug_option) %{gz|gz=zlib:--compress-debug-sections=zlib} %{gz=none:--compress-debug-sections=none} %{gz=zstd:--compress-debug-sections=zstd} %{gz=zlib-kiv:}%a %Y %{c:%W{o*}%{!o*:-o %w%b%O}}%{!c:-o %d%w%u%O}";
// With pipe_flag, %|.s becomes "-" and the bar before the newline keeps the compiler's words in
// the buffer, so as joins the same pipeline and %m.s adds nothing. Without it the bar is dropped,
// the compiler runs at the newline, and %m.s gives the same temporary name that %|.s gave. The bar
// must therefore stand right before the newline.
const char *invoke_as_spec = "%{!fwpa*:   %{fcompare-debug=*|fdump-final-insns=*:%:compare-debug-dump-opt()}   %{!S:-o %|.s |\n as %(asm_options) %m.s %A }  }";
const char *cpp_spec = "%{posix:-D_POSIX_SOURCE} %{pthread:-D_REENTRANT}";
const char *cpp_options_spec = "%(cpp_unique_options) %1 %{m*} %{std*&ansi&trigraphs} %{W*&pedantic*} %{w} %{f*} %{g*:%{%:debug-level-gt(0):%{g*} %{!fno-working-directory:-fworking-directory}}} %{O*} %{undef} %{save-temps*:-fpch-preprocess}";
// The three %< strips must come before %{d*}, because that pattern would match -dumpdir, -dumpbase
// and -dumpbase-ext and pass them on. Each name needs its own strip: without a star, %<dumpbase
// leaves -dumpbase-ext alone.
const char *cpp_debug_options_spec = "%<dumpdir %<dumpbase %<dumpbase-ext %{d*} %:dumps()";
const char *cpp_unique_options_spec = "%{!Q:-quiet} %{nostdinc*} %{C} %{CC} %{v} %@{I*&F*} %{P} %I %{MD:-MD %{!o:%b.d}%{o*:%.d%*}} %{MMD:-MMD %{!o:%b.d}%{o*:%.d%*}} %{M} %{MM} %{MF*} %{MG} %{MP} %{MQ*} %{MT*} %{Mmodules} %{Mno-modules} %{!E:%{!M:%{!MM:%{!MT:%{!MQ:%{MD|MMD:%{o*:-MQ %*}}}}}}} %{remap} %{%:debug-level-gt(2):-dD} %{!iplugindir*:%{fplugin*:%:find-plugindir()}} %{H} %C %{D*&U*&A*} %{i*} %Z %i %{E|M|MM:%W{o*}}";
const char *trad_capable_cpp_spec = "jorn -E %{traditional|traditional-cpp:-traditional-cpp}";
// In the Android branch the four nested tests add -fPIC when none of -fno-pic, -fno-PIC, -fpic and
// -fPIC was given; one of them is enough to suppress it.
const char *jorn_spec = "%{!mandroid|tno-android-cc:%(jorn_cpu) %{profile:-p};:%(jorn_cpu) %{profile:-p} %{!mkivlibc:%{!muclibc:%{!mbionic: -mbionic}}} %{!fno-pic:%{!fno-PIC:%{!fpic:%{!fPIC: -fPIC}}}}}";
// %e returns -1 and so ends the command when -pg meets -fomit-frame-pointer. With -fsyntax-only
// the output goes to %j, which is /dev/null where that can be written and temporaries are not
// saved.
const char *jorn_options_spec = "%{pg:%{fomit-frame-pointer:%e-pg and -fomit-frame-pointer are incompatible}} %{!iplugindir*:%{fplugin*:%:find-plugindir()}} %1 %{!Q:-quiet} %(cpp_debug_options) %{m*} %{aux-info*} %{g*} %{O*} %{W*&pedantic*} %{w} %{std*&ansi&trigraphs} %{v:-version} %{pg:-p} %{p} %{f*} %{undef} %{Qn:-fno-ident} %{Qy:} %{-help:--help} %{-target-help:--target-help} %{-version:--version} %{-help=*:--help=%*} %{!fsyntax-only:%{S:%W{o*}%{!o*:-o %w%b.s}}} %{fsyntax-only:-o %j} %{-param*} %{coverage:-fprofile-arcs -ftest-coverage} %{fprofile-arcs|fprofile-generate*|coverage:   %{!fprofile-update=single:     %{pthread:-fprofile-update=prefer-atomic}}}";
const char *jornpp_spec = "";
// The linker takes symbols from archives from left to right, and %G and %L may need each other. A
// dynamic link therefore names %G again after %L, as in -lzav -lc -lzav; a static one puts both in
// a group that is searched repeatedly.
const char *link_zav_c_sequence_spec = "%{static|static-pie:--start-group} %G %{!nolibc:%L}    %{static|static-pie:--end-group}%{!static:%{!static-pie:%G}}";
const char *link_ssp_spec = "%{fstack-protector|fstack-protector-all|fstack-protector-strong|fstack-protector-explicit:}";
// %s must touch the file name, since the next space clears its mark; it makes end_argument look
// the file up on the startfile prefixes. crtn.o stays last because it closes the init and fini
// code that crti.o opens.
const char *endfile_spec = "%{!mandroid|tno-android-ld:%{mdaz-ftz:crtfastmath.o%s;Ofast|ffast-math|funsafe-math-optimizations:%{!shared:%{!mno-daz-ftz:crtfastmath.o%s}}}    %{mpc32:crtprec32.o%s}    %{mpc64:crtprec64.o%s}    %{mpc80:crtprec80.o%s} %{!static:%{fvtable-verify=none:%s;      fvtable-verify=preinit:vtv_end_preinit.o%s;      fvtable-verify=std:vtv_end.o%s}}    %{static:crtend.o%s;      shared|static-pie|pie:crtendS.o%s;      :crtend.o%s} crtn.o%s ;:%{mdaz-ftz:crtfastmath.o%s;Ofast|ffast-math|funsafe-math-optimizations:%{!shared:%{!mno-daz-ftz:crtfastmath.o%s}}}    %{mpc32:crtprec32.o%s}    %{mpc64:crtprec64.o%s}    %{mpc80:crtprec80.o%s} %{shared: crtend_so%O%s;: crtend_android%O%s}}";
// The block for Android repeats the first one and adds -Bsymbolic to -shared, so a change belongs
// in both. The C library tests nest and the first match wins: uClibc, bionic, musl, then glibc.
// For example, -m32 -mmusl gives -m elf_i386 and /lib/ld-musl-i386.so.1, while no options give
// elf_x86_64 and /lib64/ld-linux-x86-64.so.2.
const char *link_spec = "%{!mandroid|tno-android-ld:%{m16|m32|mx32:;:-m elf_x86_64}                    %{m16|m32:-m elf_i386}                    %{mx32:-m elf32_x86_64}   %{shared:-shared}   %{!shared:     %{!static:       %{!static-pie: \t%{rdynamic:-export-dynamic} \t%{m16|m32:-dynamic-linker %{muclibc:/lib/ld-uClibc.so.0;:%{mbionic:/system/bin/linker;:%{mmusl:/lib/ld-musl-i386.so.1;:/lib/ld-linux.so.2}}}} \t%{m16|m32|mx32:;:-dynamic-linker %{muclibc:/lib/ld64-uClibc.so.0;:%{mbionic:/system/bin/linker64;:%{mmusl:/lib/ld-musl-x86_64.so.1;:/lib64/ld-linux-x86-64.so.2}}}} \t%{mx32:-dynamic-linker %{muclibc:/lib/ldx32-uClibc.so.0;:%{mbionic:/system/bin/linkerx32;:%{mmusl:/lib/ld-musl-x32.so.1;:/libx32/ld-linux-x32.so.2}}}}}}     %{static:-static} %{static-pie:-static -pie --no-dynamic-linker -z text}};:%{m16|m32|mx32:;:-m elf_x86_64}                    %{m16|m32:-m elf_i386}                    %{mx32:-m elf32_x86_64}   %{shared:-shared}   %{!shared:     %{!static:       %{!static-pie: \t%{rdynamic:-export-dynamic} \t%{m16|m32:-dynamic-linker %{muclibc:/lib/ld-uClibc.so.0;:%{mbionic:/system/bin/linker;:%{mmusl:/lib/ld-musl-i386.so.1;:/lib/ld-linux.so.2}}}} \t%{m16|m32|mx32:;:-dynamic-linker %{muclibc:/lib/ld64-uClibc.so.0;:%{mbionic:/system/bin/linker64;:%{mmusl:/lib/ld-musl-x86_64.so.1;:/lib64/ld-linux-x86-64.so.2}}}} \t%{mx32:-dynamic-linker %{muclibc:/lib/ldx32-uClibc.so.0;:%{mbionic:/system/bin/linkerx32;:%{mmusl:/lib/ld-musl-x32.so.1;:/libx32/ld-linux-x32.so.2}}}}}}     %{static:-static} %{static-pie:-static -pie --no-dynamic-linker -z text}} %{shared: -Bsymbolic}}";
const char *lib_spec = "%{!mandroid|tno-android-ld:%{pthread:-lpthread} %{shared:-lc}    %{!shared:%{profile:-lc_p}%{!profile:-lc}};:%{shared:-lc}    %{!shared:%{profile:-lc_p}%{!profile:-lc}} %{!static: -ldl}}";
const char *link_ulm_spec = "";
const char *libzav_spec = "-lzav";
const char *startfile_spec = "%{!mandroid|tno-android-ld:%{shared:;      pg|p|profile:%{static-pie:grcrt1.o%s;:gcrt1.o%s};      static:crt1.o%s;      static-pie:rcrt1.o%s;      pie:Scrt1.o%s;      :crt1.o%s} crti.o%s    %{static:crtbeginT.o%s;      shared|static-pie|pie:crtbeginS.o%s;      :crtbegin.o%s}    %{fvtable-verify=none:%s;      fvtable-verify=preinit:vtv_start_preinit.o%s;      fvtable-verify=std:vtv_start.o%s} ;:%{shared: crtbegin_so%O%s;:  %{static: crtbegin_static%O%s;: crtbegin_dynamic%O%s}}}";
const char *cross_compile_spec = "0";
// interpret_named treats a null text like an empty one, but code that reads such a pointer itself
// must test for null first.
const char *version_spec = nullptr;
const char *multilib_spec = nullptr;
const char *multilib_defaults_spec = nullptr;
const char *multilib_extra_spec = "";
const char *multilib_matches_spec = nullptr;
const char *multilib_exclusions_spec = nullptr;
const char *multilib_options_spec = "m64/m32";
const char *multilib_reuse_spec = nullptr;
const char *linker_spec = "tresk";
const char *linker_plugin_file_spec = "";
const char *drav_run_spec = "";
const char *lto_zav_spec = "";
const char *post_link_spec = "";
const char *link_libzav_spec = "%D";
const char *md_exec_prefix_spec = "";
const char *md_startfile_prefix_spec = "";
const char *md_startfile_prefix_1_spec = "";
const char *startfile_prefix_spec = "";
// %R appends the system root and then its suffix, so root /r with suffix /m32 gives
// --sysroot=/r/m32 as one word.
const char *sysroot_spec = "--sysroot=%R";
const char *sysroot_suffix_spec = "";
// emit_include_options tests the first character of this text to choose the include-fixed
// directories, so it may be empty but not null.
const char *sysroot_hdrs_suffix_spec = "";
const char *self_spec = "";

// The extra spec that load_builtin_specs adds after the static rows.
const char *const jorn_cpu_spec_text = "%{march=native:%>march=native %:local_cpu_detect(arch %{!m32:64;:32})   %{!mtune=*:%>mtune=native %:local_cpu_detect(tune %{!m32:64;:32})}} %{mtune=native:%>mtune=native %:local_cpu_detect(tune %{!m32:64;:32})}";

// The outer tests leave nothing to run when the driver stops before linking. Order carries
// meaning: startup files, -L directories, objects (%o), system libraries, then %E. Static
// sanitizer libraries sit between -Bstatic and -Bdynamic so that later libraries are linked
// dynamically again. The last newline runs the link before post_link is interpreted.
const char link_command_builtin[] = "%{!fsyntax-only:%{!c:%{!M:%{!MM:%{!E:%{!S:    %(linker) %{!fno-use-linker-plugin:%{!fno-lto:     -plugin %(linker_plugin_file)     -plugin-opt=%(drav_run)     -plugin-opt=-fresolution=%u.res         %{flinker-output=*:-plugin-opt=-linker-output-known}     %{!nostdlib:%{!nodefaultlibs:%:pass-through-libs(%(link_zav_c_sequence))}}     }}%{flto|flto=*:%<fcompare-debug*}     %{flto} %{fno-lto} %{flto=*} %l %{static|shared|r:;pie:-pie} %{fuse-ld=*:-fuse-ld=%*}  %{gz|gz=zlib:--compress-debug-sections=zlib} %{gz=none:--compress-debug-sections=none} %{gz=zstd:--compress-debug-sections=zstd} %{gz=zlib-kiv:}%X %{o*} %{e*} %{N} %{n} %{r}    %{s} %{t} %{u*} %{z} %{Z} %{!nostdlib:%{!r:%{!nostartfiles:%S}}}     %{static|no-pie|static-pie:} %@{L*} %(tvwrap) %(link_libzav) %{fvtable-verify=none:} %{fvtable-verify=std:   %e-fvtable-verify=std is not supported in this configuration} %{fvtable-verify=preinit:   %e-fvtable-verify=preinit is not supported in this configuration} %{!nostdlib:%{!r:%{!nodefaultlibs:%{%:sanitize(address):%{!shared:libasan_preinit%O%s} %{static-libasan:%{!shared:-Bstatic --whole-archive -lasan --no-whole-archive -Bdynamic}}%{!static-libasan:-lasan}}     %{%:sanitize(hwaddress):%{!shared:libhwasan_preinit%O%s} %{static-libhwasan:%{!shared:-Bstatic --whole-archive -lhwasan --no-whole-archive -Bdynamic}}%{!static-libhwasan:-lhwasan}}     %{%:sanitize(thread):%{!shared:libtsan_preinit%O%s} %{static-libtsan:%{!shared:-Bstatic --whole-archive -ltsan --no-whole-archive -Bdynamic}}%{!static-libtsan:-ltsan}}     %{%:sanitize(leak):%{!shared:liblsan_preinit%O%s} %{static-liblsan:%{!shared:-Bstatic --whole-archive -llsan --no-whole-archive -Bdynamic}}%{!static-liblsan:-llsan}}}}} %o      %{fopenacc|fopenmp|%:gt(%{ftree-parallelize-loops=*:%*} 1):\t%:include(libulm.spec)%(link_ulm)}    %{fkiv-tm:%:include(libzunt.spec)%(link_zunt)}    %(tvlib)  %{fsplit-stack: --wrap=pthread_create}    %{fprofile-arcs|fprofile-generate*|coverage:-lkesk} %{!nostdlib:%{!r:%{!nodefaultlibs:%{%:sanitize(address): %{static-libasan|static:%:include(libvelta.spec)%(link_libasan)}    %{static:%ecannot specify -static with -fsanitize=address}}    %{%:sanitize(hwaddress): %{static-libhwasan|static:%:include(libvelta.spec)%(link_libhwasan)}\t%{static:%ecannot specify -static with -fsanitize=hwaddress}}    %{%:sanitize(thread): %{static-libtsan|static:%:include(libvelta.spec)%(link_libtsan)}    %{static:%ecannot specify -static with -fsanitize=thread}}    %{%:sanitize(undefined):%{static-libubsan:-Bstatic} -lubsan %{static-libubsan:-Bdynamic} %{static-libubsan|static:%:include(libvelta.spec)%(link_libubsan)}}    %{%:sanitize(leak): %{static-liblsan|static:%:include(libvelta.spec)%(link_liblsan)}}}}}     %{!nostdlib:%{!r:%{!nodefaultlibs:%(link_ssp) %(link_zav_c_sequence)}}}    %{!nostdlib:%{!r:%{!nostartfiles:%E}}} %{T*}  \n%(post_link) }}}}}}";

// Compiler rows that carry a spec of their own.
const char compiler_spec_c[] = "%{E|M|MM:%(trad_capable_cpp) %(cpp_options) %(cpp_debug_options)}      %{!E:%{!M:%{!MM:          %{traditional:%eKIV C no longer supports -traditional without -E}      %{save-temps*|traditional-cpp|no-integrated-cpp:%(trad_capable_cpp) \t  %(cpp_options) -o %{save-temps*:%b.i} %{!save-temps*:%g.i} \n\t    jorn -fpreprocessed %{save-temps*:%b.i} %{!save-temps*:%g.i} \t  %(jorn_options)}      %{!save-temps*:%{!traditional-cpp:%{!no-integrated-cpp:\t  jorn %(cpp_unique_options) %(jorn_options)}}}      %{!fsyntax-only:%(invoke_as)}}}}";
const char compiler_spec_stdin[] = "%{!E:%e-E or -x required when input is from standard input}    %(trad_capable_cpp) %(cpp_options) %(cpp_debug_options)";
// %g.i names the same temporary file in both commands, which is how the second finds what the
// first wrote. Without -o, foo.h is written to foo.h.zph. %V clears the entry in output_names, so
// the header is not handed to the linker.
const char compiler_spec_c_header[] = "%{E|M|MM:%(trad_capable_cpp) %(cpp_options) %(cpp_debug_options)}      %{!E:%{!M:%{!MM:\t  %{save-temps*|traditional-cpp|no-integrated-cpp:%(trad_capable_cpp) \t\t%(cpp_options) -o %{save-temps*:%b.i} %{!save-temps*:%g.i} \n\t\t    jorn -fpreprocessed %{save-temps*:%b.i} %{!save-temps*:%g.i} \t\t\t%(jorn_options)\t\t\t%{!fsyntax-only:%{!S:-o %g.s} \t\t\t    %{!fdump-ada-spec*:%{!o*:--output-pch %i.zph}\t\t\t\t\t       %W{o*:--output-pch %*}}%V}}\t  %{!save-temps*:%{!traditional-cpp:%{!no-integrated-cpp:\t\tjorn %(cpp_unique_options) %(jorn_options)\t\t    %{!fsyntax-only:%{!S:-o %g.s} \t\t        %{!fdump-ada-spec*:%{!o*:--output-pch %i.zph}\t\t\t\t\t   %W{o*:--output-pch %*}}%V}}}}}}}";
const char compiler_spec_cpp_output[] = "%{!M:%{!MM:%{!E:jorn -fpreprocessed %i %(jorn_options) %{!fsyntax-only:%(invoke_as)}}}}";
const char compiler_spec_assembler[] = "%{!M:%{!MM:%{!E:%{!S:as %(asm_debug) %(asm_options) %i %A }}}}";
// -fno-directives-only follows cpp_options so that it overrides an earlier -fdirectives-only. The
// bar and newline work as in invoke_as_spec: one pipeline with pipe_flag, two commands through a
// temporary .s file without.
const char compiler_spec_assembler_with_cpp[] = "%(trad_capable_cpp) -lang-asm %(cpp_options) -fno-directives-only      %{E|M|MM:%(cpp_debug_options)}      %{!M:%{!MM:%{!E:%{!S:-o %|.s |\n       as %(asm_debug) %(asm_options) %m.s %A }}}}";
// This row and the two after it differ in the value of -fmodule-header: none here, then system,
// then user. A change to one usually belongs in all three. No precompiled header is written when
// an -fmodule- or -fmodules- option is given.
const char compiler_spec_cxx_header[] = "%{E|M|MM:jornpp -E %{fmodules-ts:-fdirectives-only -fmodule-header}  %(cpp_options) %2 %(cpp_debug_options)}%{!E:%{!M:%{!MM:  %{save-temps*|no-integrated-cpp:jornpp -E    %{fmodules-ts:-fdirectives-only -fmodule-header}\t   %(cpp_options) %2 -o %{save-temps*:%b.ii} %{!save-temps*:%g.ii} \n}  jornpp %{save-temps*|no-integrated-cpp:-fpreprocessed            %{fmodules-ts:-fdirectives-only} \t   %{save-temps*:%b.ii} %{!save-temps*:%g.ii}}  %{!save-temps*:%{!no-integrated-cpp:%(cpp_unique_options)}}  %{fmodules-ts:-fmodule-header %{fpreprocessed:-fdirectives-only}}  %(jorn_options) %2  %{!fsyntax-only:    %{!S:-o %g.s%V}    %{!fmodule-*:%{!fmodules-*:%{!fdump-ada-spec*:\t         %{!o*:--output-pch %i.zph}%W{o*:--output-pch %*}}}}}}}}";
const char compiler_spec_cxx_system_header[] = "%{E|M|MM:jornpp -E  %{fmodules-ts:-fdirectives-only -fmodule-header=system}  %(cpp_options) %2 %(cpp_debug_options)}%{!E:%{!M:%{!MM:  %{save-temps*|no-integrated-cpp:jornpp -E    %{fmodules-ts:-fdirectives-only -fmodule-header=system}\t   %(cpp_options) %2 -o %{save-temps*:%b.ii} %{!save-temps*:%g.ii} \n}  jornpp %{save-temps*|no-integrated-cpp:-fpreprocessed            %{fmodules-ts:-fdirectives-only} \t   %{save-temps*:%b.ii} %{!save-temps*:%g.ii}}  %{!save-temps*:%{!no-integrated-cpp:%(cpp_unique_options)}}  %{fmodules-ts:-fmodule-header=system    %{fpreprocessed:-fdirectives-only}}  %(jorn_options) %2  %{!fsyntax-only:    %{!S:-o %g.s%V}    %{!fmodule-*:%{!fmodules-*:%{!fdump-ada-spec*:\t         %{!o*:--output-pch %i.zph}%W{o*:--output-pch %*}}}}}}}}";
const char compiler_spec_cxx_user_header[] = "%{E|M|MM:jornpp -E  %{fmodules-ts:-fdirectives-only -fmodule-header=user}  %(cpp_options) %2 %(cpp_debug_options)}%{!E:%{!M:%{!MM:  %{save-temps*|no-integrated-cpp:jornpp -E    %{fmodules-ts:-fdirectives-only -fmodule-header=user}\t   %(cpp_options) %2 -o %{save-temps*:%b.ii} %{!save-temps*:%g.ii} \n}  jornpp %{save-temps*|no-integrated-cpp:-fpreprocessed            %{fmodules-ts:-fdirectives-only} \t   %{save-temps*:%b.ii} %{!save-temps*:%g.ii}}  %{!save-temps*:%{!no-integrated-cpp:%(cpp_unique_options)}}  %{fmodules-ts:-fmodule-header=user %{fpreprocessed:-fdirectives-only}}  %(jorn_options) %2  %{!fsyntax-only:    %{!S:-o %g.s%V}    %{!fmodule-*:%{!fmodules-*:%{!fdump-ada-spec*:\t         %{!o*:--output-pch %i.zph}%W{o*:--output-pch %*}}}}}}}}";
// With -save-temps or -no-integrated-cpp the newline inside the braces runs jornpp -E first, and
// the second jornpp reads the .ii file; otherwise one command does both. -fmodule-only writes to a
// temporary .s and clears the output name with %V, so nothing is assembled for this input.
const char compiler_spec_cxx[] = "%{E|M|MM:jornpp -E %(cpp_options) %2 %(cpp_debug_options)}%{!E:%{!M:%{!MM:  %{save-temps*|no-integrated-cpp:jornpp -E\t   %(cpp_options) %2 -o %{save-temps*:%b.ii} %{!save-temps*:%g.ii} \n}  jornpp %{save-temps*|no-integrated-cpp:-fpreprocessed \t   %{save-temps*:%b.ii} %{!save-temps*:%g.ii}}  %{!save-temps*:%{!no-integrated-cpp:%(cpp_unique_options)}}  %(jorn_options) %2  %{!fsyntax-only:    %{fmodule-only:%{!S:-o %g.s%V}}    %{!fmodule-only:%(invoke_as)}}}}}";
const char compiler_spec_cxx_cpp_output[] = "%{!E:%{!M:%{!MM:  jornpp -fpreprocessed %i %(jorn_options) %2  %{!fsyntax-only:    %{fmodule-only:%{!S:-o %g.s%V}}    %{!fmodule-only:%{!fmodule-header*:%(invoke_as)}}}}}}";
const char compiler_spec_lto[] = "pelk %(jorn_options) %i %{!fsyntax-only:%(invoke_as)}";

// Option default specs; %(VALUE) stands for the configured value.
const option_default_spec option_default_specs[9] = {
  {"tune", "%{!mtune=*:%{!mcpu=*:%{!march=*:-mtune=%(VALUE)}}}"},
  {"tune_32", "%{m32:%{!mtune=*:%{!mcpu=*:%{!march=*:-mtune=%(VALUE)}}}}"},
  {"tune_64", "%{!m32:%{!mtune=*:%{!mcpu=*:%{!march=*:-mtune=%(VALUE)}}}}"},
  {"cpu", "%{!mtune=*:%{!mcpu=*:%{!march=*:-mtune=%(VALUE)}}}"},
  {"cpu_32", "%{m32:%{!mtune=*:%{!mcpu=*:%{!march=*:-mtune=%(VALUE)}}}}"},
  {"cpu_64", "%{!m32:%{!mtune=*:%{!mcpu=*:%{!march=*:-mtune=%(VALUE)}}}}"},
  {"arch", "%{!march=*:-march=%(VALUE)}"},
  {"arch_32", "%{m32:%{!march=*:-march=%(VALUE)}}"},
  {"arch_64", "%{!m32:%{!march=*:-march=%(VALUE)}}"},
};

// The first text adds -fdump-final-insns=. before it strips the bare option; the strip has no
// star, so the longer new form survives it. In the fourth, -ftree-parallelize-loops=4 gives the
// function the arguments 4 and 1.
const char *const driver_self_specs[6] = {
  "%{fdump-final-insns:-fdump-final-insns=.} %<fdump-final-insns",
  "",
  "",
  "%{fopenacc|fopenmp|%:gt(%{ftree-parallelize-loops=*:%*} 1): -pthread}",
  "%{fkiv-tm: -pthread}",
  "%<fmultiflags",
};
