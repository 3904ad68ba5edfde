// The machine's system headers and the C headers of its installed
// libraries, preprocessed by the library and by clang under the same
// macros: the token sequences must be the same, with no errors.  The
// library headers' tests skip when the package is not installed.
#include "token-harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <dirent.h>
#include <glob.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Every header directly in DIR.
std::vector<std::string> headers_in(const std::string &dir)
{
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *entry = readdir(d)) {
      std::string name = entry->d_name;
      if (name.size() > 2 && name.compare(name.size() - 2, 2, ".h") == 0)
        names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string source_including(const std::string &text, const char *suffix)
{
  char path[] = "/tmp/varn-include-XXXXXX.c";
  int fd = mkstemps(path, 2);
  if (fd < 0)
    return "";
  FILE *f = fdopen(fd, "w");
  fputs(text.c_str(), f);
  fclose(f);
  std::string result = path;
  if (suffix[0] != 'c' || suffix[1]) {
    std::string renamed = result.substr(0, result.size() - 1) + suffix;
    rename(path, renamed.c_str());
    result = renamed;
  }
  return result;
}

// False when clang itself refuses the text: there is nothing to compare.
bool expect_same_tokens(const std::string &text, bool cxx = false)
{
  run_setup setup = default_setup(cxx);
  std::string file = source_including(text, cxx ? "cc" : "c");
  run_result clang = preprocess_with_clang(setup, file);
  if (!clang.ok) {
    unlink(file.c_str());
    return false;
  }
  run_result ours = preprocess_with_library(setup, file);
  unlink(file.c_str());
  EXPECT_TRUE(ours.errors.empty()) << text << (ours.errors.empty() ? "" : ours.errors[0]);
  EXPECT_EQ(first_difference(ours.tokens, clang.tokens), "") << text;
  return true;
}

TEST(system_headers, named_c_headers_match_clang)
{
  for (const char *header : {"stdio.h", "stdlib.h", "string.h", "math.h", "pthread.h",
                             "signal.h", "sys/socket.h"})
    EXPECT_TRUE(expect_same_tokens(std::string("#include <") + header + ">\n")) << header;
  expect_same_tokens("#include <stdio.h>\n#include <stdlib.h>\n#include <string.h>\n"
                     "#include <math.h>\n#include <pthread.h>\n#include <signal.h>\n"
                     "#include <sys/socket.h>\n");
}

TEST(system_headers, named_c_headers_match_clang_as_cxx)
{
  for (const char *header : {"stdio.h", "stdlib.h", "string.h", "math.h", "pthread.h",
                             "signal.h", "sys/socket.h"})
    EXPECT_TRUE(expect_same_tokens(std::string("#include <") + header + ">\n", true)) << header;
}

// Each header of /usr/include that clang itself takes without error.
TEST(system_headers, every_top_level_header_matches_clang)
{
  unsigned compared = 0;
  for (const std::string &name : headers_in("/usr/include")) {
    SCOPED_TRACE(name);
    compared += expect_same_tokens("#include <" + name + ">\n");
  }
  EXPECT_GT(compared, 100u);
}

// The first directory matching PATTERN (a glob), or empty.
std::string first_match(const char *pattern)
{
  glob_t found;
  std::string result;
  if (glob(pattern, GLOB_ONLYDIR, nullptr, &found) == 0 && found.gl_pathc)
    result = found.gl_pathv[found.gl_pathc - 1];
  globfree(&found);
  return result;
}

// Like expect_same_tokens, with EXTRA_DIR searched first; NONEMPTY when
// the text must give tokens at all.
bool same_tokens_with(const std::string &text, bool cxx, const std::string &extra_dir,
                      bool nonempty = false)
{
  run_setup setup = default_setup(cxx);
  setup.system_dirs.insert(setup.system_dirs.begin(), extra_dir);
  std::string file = source_including(text, cxx ? "cc" : "c");
  run_result clang = preprocess_with_clang(setup, file);
  if (!clang.ok) {
    unlink(file.c_str());
    return false;
  }
  run_result ours = preprocess_with_library(setup, file);
  unlink(file.c_str());
  EXPECT_TRUE(ours.errors.empty()) << text << (ours.errors.empty() ? "" : ours.errors[0]);
  EXPECT_EQ(first_difference(ours.tokens, clang.tokens), "") << text;
  if (nonempty)
    EXPECT_GT(ours.tokens.size(), 500u);
  return true;
}

// Python's C API: its headers, and code that leans on their macros.
const char python_user[] = R"text(#include <Python.h>
#include <structmember.h>
#include <frameobject.h>
#include <datetime.h>
typedef struct {
  PyObject_HEAD
  PyObject *items;
  int count;
} counter_object;
static PyMemberDef counter_members[] = {
  {"count", T_INT, offsetof(counter_object, count), READONLY, "count"},
  {NULL}
};
PyDoc_STRVAR(counter_doc, "A counter.");
static PyObject *counter_add(counter_object *self, PyObject *args)
{
  PyObject *item;
  if (!PyArg_ParseTuple(args, "O", &item))
    return NULL;
  Py_INCREF(item);
  if (PyList_Check(self->items))
    PyList_SET_ITEM(self->items, 0, item);
  Py_XDECREF(self->items);
  Py_CLEAR(self->items);
  self->count += (int) Py_ARRAY_LENGTH(counter_members);
  if (Py_IS_TYPE(item, &PyLong_Type) && PyTuple_GET_SIZE(args) > 0)
    return Py_BuildValue("(iO)", self->count, PyTuple_GET_ITEM(args, 0));
  Py_RETURN_NONE;
}
static PyMethodDef counter_methods[] = {
  {"add", (PyCFunction) counter_add, METH_VARARGS, PyDoc_STR("add")},
  {NULL, NULL, 0, NULL}
};
static struct PyModuleDef counter_module = {
  PyModuleDef_HEAD_INIT, "counter", counter_doc, -1, counter_methods
};
PyMODINIT_FUNC PyInit_counter(void)
{
  PyDateTime_IMPORT;
  Py_BEGIN_ALLOW_THREADS
  Py_END_ALLOW_THREADS
  return PyModule_Create(&counter_module);
}
)text";

TEST(library_headers, python_c_api_matches_clang)
{
  std::string dir = first_match("/usr/include/python3*");
  if (dir.empty() || access((dir + "/Python.h").c_str(), R_OK) != 0)
    GTEST_SKIP() << "no Python headers";
  EXPECT_TRUE(same_tokens_with(python_user, false, dir, true));
  EXPECT_TRUE(same_tokens_with(python_user, true, dir, true));
}

// LLVM's C API: each header alone, then all of them together.  (In C++
// some of them include the C++ library's headers, which the library's
// search path here does not have.)
TEST(library_headers, llvm_c_api_matches_clang)
{
  std::string dir = first_match("/usr/lib/llvm-*/include");
  if (dir.empty() || access((dir + "/llvm-c/Core.h").c_str(), R_OK) != 0)
    GTEST_SKIP() << "no LLVM C API headers";
  std::string all;
  unsigned compared = 0;
  for (const char *sub : {"llvm-c", "llvm-c/Transforms"})
    for (const std::string &name : headers_in(dir + "/" + sub)) {
      SCOPED_TRACE(name);
      std::string include = std::string("#include <") + sub + "/" + name + ">\n";
      compared += same_tokens_with(include, false, dir);
      all += include;
    }
  EXPECT_GT(compared, 25u);
  EXPECT_TRUE(same_tokens_with(all, false, dir, true));
}

// A file that uses the preprocessor metaprogramming library for
// repetition, enumeration and sequence iteration.
const char preprocessor_library_user[] = R"text(#include <boost/preprocessor.hpp>
#define DECLARE(z, n, data) data BOOST_PP_CAT(field_, n);
struct many { BOOST_PP_REPEAT(40, DECLARE, int) };
#define NESTED(z, n, data) { BOOST_PP_REPEAT_ ## z(n, DECLARE, long) }
struct nested BOOST_PP_REPEAT(6, NESTED, ~)
template <BOOST_PP_ENUM_PARAMS(12, typename T)>
void call(BOOST_PP_ENUM_BINARY_PARAMS(12, T, const &a));
int sums[] = { BOOST_PP_ENUM_PARAMS(64, v) };
#define SEQ (alpha)(beta)(gamma)(delta)
#define EMIT(r, data, elem) data(elem) BOOST_PP_STRINGIZE(elem);
BOOST_PP_SEQ_FOR_EACH(EMIT, const char *name_of, SEQ)
#define EMIT_I(r, data, i, elem) BOOST_PP_COMMA_IF(i) elem = i
enum { BOOST_PP_SEQ_FOR_EACH_I(EMIT_I, ~, SEQ) };
int size = BOOST_PP_SEQ_SIZE(SEQ) + BOOST_PP_TUPLE_SIZE((a, b, c)) + BOOST_PP_VARIADIC_SIZE(1, 2);
const char *reversed = BOOST_PP_STRINGIZE(BOOST_PP_SEQ_REVERSE(SEQ));
int arithmetic[] = { BOOST_PP_ADD(37, 58), BOOST_PP_MUL(12, 11), BOOST_PP_DIV(250, 7),
                     BOOST_PP_MOD(250, 7), BOOST_PP_SUB(200, 133) };
#define PRED(d, state) BOOST_PP_LESS(BOOST_PP_TUPLE_ELEM(2, 0, state), 20)
#define STEP(d, state) (BOOST_PP_INC(BOOST_PP_TUPLE_ELEM(2, 0, state)), \
                        BOOST_PP_ADD_D(d, BOOST_PP_TUPLE_ELEM(2, 1, state), 3))
int loop = BOOST_PP_TUPLE_ELEM(2, 1, BOOST_PP_WHILE(PRED, STEP, (0, 0)));
#define LIST (a, (b, (c, BOOST_PP_NIL)))
#define LIST_OP(r, data, elem) data elem;
BOOST_PP_LIST_FOR_EACH(LIST_OP, double, LIST)
int selected = BOOST_PP_IF(BOOST_PP_EQUAL(3, 3), 1, 0) BOOST_PP_EXPR_IF(0, + 5);
#define FOR_PRED(r, state) BOOST_PP_NOT_EQUAL(state, 8)
#define FOR_OP(r, state) BOOST_PP_INC(state)
#define FOR_MACRO(r, state) [state]
BOOST_PP_FOR(0, FOR_PRED, FOR_OP, FOR_MACRO)
#define CAT_OP(s, data, elem) BOOST_PP_CAT(data, elem)
BOOST_PP_SEQ_ENUM(BOOST_PP_SEQ_TRANSFORM(CAT_OP, y_, (1)(2)(3)))
BOOST_PP_ARRAY_ELEM(1, (3, (p, q, r))) BOOST_PP_SEQ_ELEM(2, SEQ) BOOST_PP_REPEAT_FROM_TO(5, 9, DECLARE, short)
struct wide { BOOST_PP_REPEAT(250, DECLARE, char) };
#define PRODUCT(r, product) BOOST_PP_SEQ_CAT(product)
BOOST_PP_SEQ_FOR_EACH_PRODUCT(PRODUCT, ((a)(b))((1)(2)(3))((x)(y)))
#define FOLD(s, state, elem) BOOST_PP_ADD(state, elem)
int folded = BOOST_PP_SEQ_FOLD_LEFT(FOLD, 0, (1)(2)(3)(4)(5)(6)(7)(8)(9)(10));
#define TWICE(s, data, elem) BOOST_PP_MUL(elem, 2)
int doubled[] = { BOOST_PP_SEQ_ENUM(BOOST_PP_SEQ_TRANSFORM(TWICE, ~, (1)(2)(3)(40)(100))) };
#define ROW(z, i, _) { BOOST_PP_ENUM_ ## z(8, COLUMN, i) },
#define COLUMN(z, j, i) BOOST_PP_MUL(i, j)
int table[][8] = { BOOST_PP_REPEAT(8, ROW, ~) };
)text";

TEST(library_headers, preprocessor_metaprogramming_matches_clang)
{
  if (access("/usr/include/boost/preprocessor.hpp", R_OK) != 0)
    GTEST_SKIP() << "no preprocessor library headers";
  EXPECT_TRUE(same_tokens_with(preprocessor_library_user, true, "/usr/include", true));
  std::string c_text = preprocessor_library_user;
  size_t at = c_text.find("template");
  c_text.erase(at, c_text.find(";", at) - at + 1);
  EXPECT_TRUE(same_tokens_with(c_text, false, "/usr/include", true));
}

} // namespace
