// The built-in spec texts of the driver (defined in zav-spec-texts.cc).
#ifndef ZAV_SPEC_TEXTS_H
#define ZAV_SPEC_TEXTS_H

// Current texts of the static specs; the spec store and the interpreter
// read and replace them in place.
extern const char *asm_spec, *asm_debug_spec, *asm_debug_option_spec, *asm_final_spec,
  *asm_options_spec, *invoke_as_spec, *cpp_spec, *cpp_options_spec,
  *cpp_debug_options_spec, *cpp_unique_options_spec, *trad_capable_cpp_spec,
  *jorn_spec, *jorn_options_spec, *jornpp_spec, *link_zav_c_sequence_spec,
  *link_ssp_spec, *endfile_spec, *link_spec, *lib_spec, *link_ulm_spec,
  *libzav_spec, *startfile_spec, *cross_compile_spec, *version_spec,
  *multilib_spec, *multilib_defaults_spec, *multilib_extra_spec,
  *multilib_matches_spec, *multilib_exclusions_spec, *multilib_options_spec,
  *multilib_reuse_spec, *linker_spec, *linker_plugin_file_spec, *drav_run_spec,
  *lto_zav_spec, *post_link_spec, *link_libzav_spec, *md_exec_prefix_spec,
  *md_startfile_prefix_spec, *md_startfile_prefix_1_spec, *startfile_prefix_spec,
  *sysroot_spec, *sysroot_suffix_spec, *sysroot_hdrs_suffix_spec, *self_spec;

extern const char *const jorn_cpu_spec_text;
// Arrays, not pointers, so that the tables holding them are filled when
// the program is loaded rather than by code before main.
extern const char link_command_builtin[];

extern const char compiler_spec_c[], compiler_spec_stdin[], compiler_spec_c_header[],
  compiler_spec_cpp_output[], compiler_spec_assembler[], compiler_spec_assembler_with_cpp[],
  compiler_spec_cxx_header[], compiler_spec_cxx_system_header[],
  compiler_spec_cxx_user_header[], compiler_spec_cxx[], compiler_spec_cxx_cpp_output[],
  compiler_spec_lto[];

struct option_default_spec {
  const char *key;
  const char *spec;
};
extern const option_default_spec option_default_specs[9];

extern const char *const driver_self_specs[6];

#endif
