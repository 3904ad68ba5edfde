// The print-and-exit queries, answered once the specs are set up and
// before any input is compiled.
#include "zav-queries.h"

#include "diagnostic-core.h"
#include "diagnostic.h"
#include "intl.h"
#include "opts-common.h"
#include "support/obstack.h"
#include "support/paths.h"
#include "zav-multilib.h"
#include "zav-output.h"
#include "zav-prefixes.h"
#include "zav-spec-texts.h"
#include "zav-state.h"
#include "zav-switches.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

// The trailing space is part of the text: the version line prints this directly before
// ZAV_VERSION, and the driver-version notice prints it directly before "executing", so without it
// the words would run together.
static const char package_version[] = "(ZAV) ";
static const char thread_model[] = "posix";
// Only echoed by the configuration block; nothing in this file reads a setting out of it, so
// editing a flag here changes the report and no behaviour.
static const char configure_arguments[] =
  "../configure --build=x86_64-zq-linux-kiv --prefix=/usr --libdir=/usr/lib "
  "--mandir=/usr/share/man --infodir=/usr/share/info --docdir=/usr/share/doc/zav-31.7.2 "
  "--enable-languages=c,c++ --enable-shared --enable-linker-build-id --disable-multilib "
  "--with-system-zlib --disable-bootstrap --with-isl=/usr";
// The holder of the rights and the year; "%s" is the translated "(C)".
static const char copyright_line[] = "Copyright %s 2026 The zavdrv developers\n";

// Both lists are joined under an empty variable name, so the text after the label starts with a
// bare "=", as in "programs: =/a:/b". existing_only is false, so directories that are not on disk
// are listed too, and only the library list asks for multilib directories.
static void print_search_dirs()
{
  // An exec_prefix is printed alone; the machine suffix is added only to the built-in default
  // directory.
  printf(_("install: %s%s\n"), exec_prefix ? exec_prefix : "/usr/lib/zav/",
         exec_prefix ? "" : machine_suffix);
  obstack ob;
  obstack_init(&ob);
  printf(_("programs: %s\n"), join_search_prefixes(&ob, &exec_prefixes, "", false, false));
  printf(_("libraries: %s\n"), join_search_prefixes(&ob, &startfile_prefixes, "", false, true));
  // The joined strings live on the obstack, so it may be released only after both lines are
  // printed.
  obstack_free(&ob, nullptr);
}

// Prints one line either way: the full path on a hit, or NAME unchanged on a miss, with no error.
// MODE is the access the file must allow, X_OK for programs and R_OK for libraries.
static void print_found(search_prefix_list *list, const char *name, int mode, bool multilib)
{
  char *found = find_on_prefixes(list, name, mode, multilib);
  printf("%s\n", found ? found : name);
  free(found);
}

static void print_prog_name(const char *name)
{
  // Set only when a joined name is built, so the free below never touches the text the caller
  // passed in.
  char *with_suffix = nullptr;
  // Only the exact name "ld" takes the suffix: with a suffix of ".x" the search is for "ld.x",
  // while a request for "ld.y" is searched as given.
  if (linker_name_suffix && strcmp(name, "ld") == 0)
    name = with_suffix = join_strings("ld", linker_name_suffix, nullptr);
  print_found(&exec_prefixes, name, X_OK, false);
  free(with_suffix);
}

// Unlike the other queries this one can fail: an empty suffix spec ends the run with an error,
// while a non-empty spec that gave no suffix for this run prints an empty line.
static void print_sysroot_headers_suffix()
{
  if (!*sysroot_hdrs_suffix_spec)
    fatal_error(unknown_location, "not configured with sysroot headers suffix");
  printf("%s\n", target_sysroot_hdrs_suffix ? target_sysroot_hdrs_suffix : "");
}

// Printed in this order. N_ only marks a text for the translators; the lookup happens when
// print_usage_text passes each entry through _(). The null entry is a position and not an end
// mark, so lines may follow it.
static const char *const usage_lines[] = {
  N_("  -pass-exit-codes         Exit with highest error code from a phase.\n"),
  N_("  --help                   Display this information.\n"),
  N_("  --target-help            Display target specific command line options "
     "(including assembler and linker options).\n"),
  N_("  --help={common|optimizers|params|target|warnings|[^]{joined|separate|undocumented}}"
     "[,...].\n"),
  N_("                           Display specific types of command line options.\n"),
  nullptr,   // the hint about -v --help, without -v only
  N_("  --version                Display compiler version information.\n"),
  N_("  -dumpspecs               Display all of the built in spec strings.\n"),
  N_("  -dumpversion             Display the version of the compiler.\n"),
  N_("  -dumpmachine             Display the compiler's target processor.\n"),
  N_("  -foffload=<targets>      Specify offloading targets.\n"),
  N_("  -print-search-dirs       Display the directories in the compiler's search path.\n"),
  N_("  -print-libzav-file-name  Display the name of the compiler's companion library.\n"),
  N_("  -print-file-name=<lib>   Display the full path to library <lib>.\n"),
  N_("  -print-prog-name=<prog>  Display the full path to compiler component <prog>.\n"),
  N_("  -print-multiarch         Display the target's normalized KIV triplet, used as\n"
     "                           a component in the library path.\n"),
  N_("  -print-multi-directory   Display the root directory for versions of libzav.\n"),
  N_("  -print-multi-lib         Display the mapping between command line options and\n"
     "                           multiple library search directories.\n"),
  N_("  -print-multi-os-directory Display the relative path to OS libraries.\n"),
  N_("  -print-sysroot           Display the target libraries directory.\n"),
  N_("  -print-sysroot-headers-suffix Display the sysroot suffix used to find headers.\n"),
  N_("  -Wa,<options>            Pass comma-separated <options> on to the assembler.\n"),
  N_("  -Wp,<options>            Pass comma-separated <options> on to the preprocessor.\n"),
  N_("  -Wl,<options>            Pass comma-separated <options> on to the linker.\n"),
  N_("  -Xassembler <arg>        Pass <arg> on to the assembler.\n"),
  N_("  -Xpreprocessor <arg>     Pass <arg> on to the preprocessor.\n"),
  N_("  -Xlinker <arg>           Pass <arg> on to the linker.\n"),
  N_("  -save-temps              Do not delete intermediate files.\n"),
  N_("  -save-temps=<arg>        Do not delete intermediate files.\n"),
  N_("  -no-canonical-prefixes   Do not canonicalize paths when building relative\n"
     "                           prefixes to other zav components.\n"),
  N_("  -pipe                    Use pipes rather than intermediate files.\n"),
  N_("  -time                    Time the execution of each subprocess.\n"),
  N_("  -specs=<file>            Override built-in specs with the contents of <file>.\n"),
  N_("  -std=<standard>          Assume that the input sources are for <standard>.\n"),
  N_("  --sysroot=<directory>    Use <directory> as the root directory for headers\n"
     "                           and libraries.\n"),
  N_("  -B <directory>           Add <directory> to the compiler's search paths.\n"),
  N_("  -v                       Display the programs invoked by the compiler.\n"),
  N_("  -###                     Like -v but options quoted and commands not executed.\n"),
  N_("  -E                       Preprocess only; do not compile, assemble or link.\n"),
  N_("  -S                       Compile only; do not assemble or link.\n"),
  N_("  -c                       Compile and assemble, but do not link.\n"),
  N_("  -o <file>                Place the output into <file>.\n"),
  N_("  -pie                     Create a dynamically linked position independent\n"
     "                           executable.\n"),
  N_("  -shared                  Create a shared library.\n"),
  N_("  -x <language>            Specify the language of the following input files.\n"
     "                           Permissible languages include: c c++ assembler none\n"
     "                           'none' means revert to the default behavior of\n"
     "                           guessing the language based on the file's extension.\n"),
};

void print_usage_text()
{
  printf(_("Usage: %s [options] file...\n"), program_name);
  fputs(_("Options:\n"), stdout);
  for (const char *line : usage_lines) {
    // The null slot has to be caught before _() and fputs see it. With -v it prints nothing, since
    // the hint would suggest an option already in use.
    if (line)
      fputs(_(line), stdout);
    else if (!verbose_flag)
      fputs(_("  (Use '-v --help' to display command line options of sub-processes).\n"),
            stdout);
  }
  printf(_("\nOptions starting with -g, -f, -m, -O, -W, or --param are automatically\n"
           " passed on to the various sub-processes invoked by %s.  In order to pass\n"
           " other options on to these processes the -W<letter> options must be used.\n"),
         program_name);
}

static void print_version_text()
{
  printf(_("%s %s%s\n"), program_name, package_version, ZAV_VERSION);
  printf(_(copyright_line), _("(C)"));
  fputs(_("This program is free software: you may share and change it freely.\n"
          "It comes with no warranty of any kind.\n\n"),
        stdout);
}

// Takes the stream as a parameter; the -v path passes stderr, which keeps the block out of
// whatever is written to standard output.
void print_configuration_block(FILE *stream)
{
  fnotice(stream, "Target: %s\n", ZAV_TARGET);
  fnotice(stream, "Configured with: %s\n", configure_arguments);
  fnotice(stream, "Thread model: %s\n", thread_model);
  fnotice(stream, "Supported LTO compression algorithms: zlib");
  fnotice(stream, " zstd");
  fnotice(stream, "\n");
  const char *version = ZAV_VERSION;
  // Only the part of ZAV_VERSION before the first space is compared. With "31.7.2 extra" cut is 6,
  // so a compiler_version of "31.7.2" counts as the same version. The length test is needed
  // because "31.7.20" also agrees in its first 6 characters. A null compiler_version takes the
  // other branch and prints as empty text.
  size_t cut = strcspn(version, " ");
  if (compiler_version && strlen(compiler_version) == cut
      && strncmp(version, compiler_version, cut) == 0)
    fnotice(stream, "zav version %s %s\n", version, package_version);
  else
    fnotice(stream, "zav driver version %s %sexecuting zav version %s\n", version,
            package_version, compiler_version ? compiler_version : "");
}

// Ends the usage or version text when -v carries the run on.
static void carry_on_after_text()
{
  // The configuration block that can follow goes to stderr, so standard output is flushed here to
  // keep the two texts in order on a terminal.
  putchar('\n');
  flush_output_stream(stdout, _("standard output"));
}

// The order of the tests is the precedence: when several queries are given, the first match here
// is answered and the rest are ignored. Help and version are the exception, because with -v they
// print and fall through, so "-v --help --version" prints both texts and then the configuration
// block.
int answer_queries()
{
  const option_values &o = current_option_values;
  if (o.opt_print_search_dirs) {
    print_search_dirs();
    return 0;
  }
  // Startfile directories are searched with their multilib variants, and the file only has to be
  // readable.
  if (o.opt_print_file_name_arg) {
    print_found(&startfile_prefixes, o.opt_print_file_name_arg, R_OK, true);
    return 0;
  }
  if (o.opt_print_prog_name_arg) {
    print_prog_name(o.opt_print_prog_name_arg);
    return 0;
  }
  if (o.opt_print_multi_lib) {
    print_multilib_list();
    return 0;
  }
  // multilib_dir is null when no multilib directory is selected; "." then stands for the root
  // itself, so the printed text can still be appended to a path.
  if (o.opt_print_multi_directory) {
    printf("%s\n", multilib_dir ? multilib_dir : ".");
    return 0;
  }
  // Prints an empty line when there is no multiarch directory.
  if (o.opt_print_multiarch) {
    printf("%s\n", multiarch_dir ? multiarch_dir : "");
    return 0;
  }
  // Without a system root nothing is printed at all, not even a newline, yet the query still
  // counts as answered and ends the run.
  if (o.opt_print_sysroot) {
    if (target_system_root)
      printf("%s%s\n", target_system_root, target_sysroot_suffix ? target_sysroot_suffix : "");
    return 0;
  }
  if (o.opt_print_multi_os_directory) {
    printf("%s\n", multilib_os_dir ? multilib_os_dir : ".");
    return 0;
  }
  if (o.opt_print_sysroot_headers_suffix) {
    print_sysroot_headers_suffix();
    return 0;
  }
  // Without -v the bug-report address closes the text and the run ends here. With -v the address
  // is left out and control goes on to the version and configuration steps.
  if (print_help_flag) {
    print_usage_text();
    if (!verbose_flag) {
      fputs(_("\nFor bug reporting instructions, please see:\n"), stdout);
      printf("<%s>.\n", ZAV_BUG_URL);
      return 0;
    }
    carry_on_after_text();
  }
  if (print_version_flag) {
    print_version_text();
    if (!verbose_flag)
      return 0;
    carry_on_after_text();
  }
  // With -v alone there is nothing to compile, so the block is the whole answer and 0 ends the
  // run. With one or more inputs the same block is printed and 1 lets the compilation start.
  if (verbose_flag) {
    print_configuration_block(stderr);
    return inputs.count == 0 ? 0 : 1;
  }
  return 1;
}
