// Build-time generator of the option tables.
//
//   optgen DEFINITIONS OUTDIR
//
// Reads the option definitions, checks them and writes into OUTDIR:
//   options-index.h   row numbers (OPT_...) and the table counts
//   options-values.h  the layout of option_values
//   options-tables.cc the static tables and the generated option code
// Any definition fault is reported as FILE:LINE: message and makes the
// run fail; counts that the definitions are not meant to meet are only
// reported as warnings.
//
// The generator runs on the build host and uses nothing but the standard
// library, so the build needs no other tool.

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using std::string;
using std::vector;

bool report_loose_counts;
string definitions_path;
int fault_count = 0;

void fault(int line, const char *format, ...) {
  va_list args;
  va_start(args, format);
  fprintf(stderr, "%s:%d: error: ", definitions_path.c_str(), line);
  vfprintf(stderr, format, args);
  fputc('\n', stderr);
  va_end(args);
  fault_count++;
}

void warn(const char *format, ...) {
  va_list args;
  va_start(args, format);
  fprintf(stderr, "%s: warning: ", definitions_path.c_str());
  vfprintf(stderr, format, args);
  fputc('\n', stderr);
  va_end(args);
}

vector<string> split(const string &text, char sep) {
  vector<string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(sep, start);
    parts.push_back(text.substr(start, end == string::npos ? string::npos : end - start));
    if (end == string::npos)
      return parts;
    start = end + 1;
  }
}

vector<string> list_field(const string &field) {
  if (field == "-" || field.empty())
    return {};
  return split(field, ',');
}

// Sections of the definitions file: rows of named columns.
struct record {
  int line;
  std::map<string, string> field;
  const string &operator[](const string &name) const {
    static const string none = "-";
    auto it = field.find(name);
    return it == field.end() ? none : it->second;
  }
};

std::map<string, vector<record>> sections;

bool read_definitions(const char *path) {
  std::ifstream in(path);
  if (!in) {
    fprintf(stderr, "%s: cannot open\n", path);
    return false;
  }
  string line, current;
  vector<string> columns;
  bool want_columns = false;
  int number = 0;
  while (std::getline(in, line)) {
    number++;
    if (line.empty() || line[0] == '#')
      continue;
    if (line[0] == '%') {
      current = line.substr(1);
      sections[current];
      want_columns = true;
      continue;
    }
    if (current.empty()) {
      fault(number, "text outside a section");
      continue;
    }
    vector<string> cells = split(line, '\t');
    if (want_columns) {
      columns = cells;
      want_columns = false;
      continue;
    }
    if (cells.size() != columns.size()) {
      fault(number, "%zu fields where the section has %zu columns", cells.size(), columns.size());
      continue;
    }
    record r;
    r.line = number;
    for (size_t i = 0; i < cells.size(); i++)
      r.field[columns[i]] = cells[i];
    sections[current].push_back(r);
  }
  return true;
}

// ------------------------------------------------------------------ model

const char *const class_names[] = {"params", "warning", "optimization", "driver", "target", "common"};
enum : unsigned {
  bit_params = 1u << 16, bit_warning = 1u << 17, bit_optimization = 1u << 18,
  bit_driver = 1u << 19, bit_target = 1u << 20, bit_common = 1u << 21,
  bit_joined = 1u << 22, bit_separate = 1u << 23, bit_undocumented = 1u << 24,
  bit_no_producer_record = 1u << 25
};

const char *const kind_names[] = {"integer", "equal", "bit_clear", "bit_set",
                                  "size", "string", "enum", "deferred"};

struct variable {
  string name, type;  // int wide string enum deferred
  long long initial = 0;
  bool used = false;
};

struct row {
  int line = 0;
  string text;
  unsigned flags = 0;
  bool unsupported = false, separate_alias = false, negative_alias = false;
  bool no_driver_argument = false, reject_driver = false, reject_negative = false;
  bool empty_argument_allowed = false, unsigned_integer = false, wide_integer = false;
  bool to_lower = false, byte_size = false;
  int separate_extra = 0;
  string alias, alias_argument, negative_alias_argument, negation;
  string variable, kind, enum_field, range, warning, missing, help, source;
  long long value = 0;
  // computed
  int alias_row = -1;  // index; count / ignore / removed filled in later
  int prefix_row = -1;
  int negation_index = -1;
  int variable_index = -1;
  int kind_number = 0;
  int enum_index = -1;
  int lowest = -1, highest = -1;
};

struct enum_value {
  string name;
  long long value;
  int set;
};

struct enumeration {
  int line;
  int index;
  vector<string> users;
  string heading, unknown;
  vector<enum_value> values;
};

vector<string> languages;
vector<row> rows;
vector<variable> variables;
std::map<string, int> variable_by_name;
vector<enumeration> enums;
std::map<string, int> row_by_text;

bool joined(const row &r) { return r.flags & bit_joined; }
bool separate(const row &r) { return r.flags & bit_separate; }
bool takes_argument(const row &r) { return r.flags & (bit_joined | bit_separate); }
char family_letter(const string &t) {
  return t.size() > 1 && strchr("Wfgm", t[1]) ? t[1] : 0;
}

string null_or(const string &s) { return s == "-" ? string() : s; }

bool parse_number(const string &text, long long *out) {
  if (text.empty())
    return false;
  char *end;
  errno = 0;
  long long v = strtoll(text.c_str(), &end, 0);
  if (*end || errno)
    return false;
  *out = v;
  return true;
}

void load_languages() {
  for (const record &r : sections["languages"])
    languages.push_back(r["name"]);
  if (languages.size() > 14)
    fault(0, "%zu languages do not fit the 14 language bits", languages.size());
}

void load_variables() {
  for (const record &r : sections["variables"]) {
    variable v;
    v.name = r["name"];
    v.type = r["type"];
    if (v.type != "int" && v.type != "wide" && v.type != "string" && v.type != "enum" &&
        v.type != "deferred" && v.type != "bytes")
      fault(r.line, "variable %s: unknown type %s", v.name.c_str(), v.type.c_str());
    if (r["initial"] != "-" && !parse_number(r["initial"], &v.initial))
      fault(r.line, "variable %s: bad initial value", v.name.c_str());
    if ((v.type == "string" || v.type == "deferred" || v.type == "bytes") && v.initial)
      fault(r.line, "variable %s: a pointer field starts null", v.name.c_str());
    if (variable_by_name.count(v.name))
      fault(r.line, "variable %s defined twice", v.name.c_str());
    variable_by_name[v.name] = (int)variables.size();
    variables.push_back(v);
  }
}

void load_enums() {
  for (const record &r : sections["enums"]) {
    enumeration e;
    e.line = r.line;
    long long index;
    if (!parse_number(r["index"], &index) || index != (long long)enums.size())
      fault(r.line, "enumerations must be numbered in order from 0");
    e.index = (int)enums.size();
    e.users = list_field(r["used_by"]);
    e.heading = null_or(r["heading"]);
    e.unknown = null_or(r["unknown_value_message"]);
    std::istringstream words(r["values"]);
    string word;
    while (words >> word) {
      size_t eq = word.find('=');
      if (eq == string::npos || eq == 0) {
        fault(r.line, "bad enumeration value %s", word.c_str());
        continue;
      }
      enum_value v;
      v.name = word.substr(0, eq);
      string rest = word.substr(eq + 1);
      size_t at = rest.find('@');
      v.set = 0;
      if (at != string::npos) {
        long long set;
        if (!parse_number(rest.substr(at + 1), &set) || set < 1 || set > 29)
          fault(r.line, "bad set number in %s", word.c_str());
        v.set = (int)set;
        rest = rest.substr(0, at);
      }
      if (!parse_number(rest, &v.value) || v.value != (int)v.value)
        fault(r.line, "bad value in %s", word.c_str());
      e.values.push_back(v);
    }
    if (e.values.empty())
      fault(r.line, "enumeration %d has no values", e.index);
    // Values are looked up and listed in name order.
    for (size_t i = 1; i < e.values.size(); i++)
      if (e.values[i - 1].name >= e.values[i].name)
        fault(r.line, "enumeration %d: value %s out of name order", e.index,
              e.values[i].name.c_str());
    if (!e.unknown.empty() && e.unknown.find("%qs") == string::npos)
      fault(r.line, "enumeration %d: the unknown-value message needs one %%qs", e.index);
    enums.push_back(e);
  }
}

void load_rows() {
  std::map<string, unsigned> language_bit, class_bit;
  for (size_t i = 0; i < languages.size(); i++)
    language_bit[languages[i]] = 1u << i;
  for (int i = 0; i < 6; i++)
    class_bit[class_names[i]] = 1u << (16 + i);
  for (const record &rec : sections["rows"]) {
    row r;
    r.line = rec.line;
    r.text = rec["text"];
    if (r.text.size() < 2 || r.text[0] != '-')
      fault(r.line, "option text %s must begin with '-'", r.text.c_str());
    if (r.text.size() - 1 > 255)
      fault(r.line, "option text too long");
    const string &args = rec["args"];
    if (args == "J" || args == "JS")
      r.flags |= bit_joined;
    if (args == "S" || args == "JS")
      r.flags |= bit_separate;
    if (args != "-" && args != "J" && args != "S" && args != "JS")
      fault(r.line, "%s: bad argument form %s", r.text.c_str(), args.c_str());
    char last = r.text.back();
    if ((last == '=' || last == ',') && !(r.flags & bit_joined))
      fault(r.line, "%s: a name ending in '%c' takes a joined argument", r.text.c_str(), last);
    for (const string &c : list_field(rec["classes"])) {
      if (!class_bit.count(c))
        fault(r.line, "%s: unknown class %s", r.text.c_str(), c.c_str());
      r.flags |= class_bit[c];
    }
    for (const string &l : list_field(rec["languages"])) {
      if (!language_bit.count(l))
        fault(r.line, "%s: unknown language %s", r.text.c_str(), l.c_str());
      r.flags |= language_bit[l];
    }
    for (const string &b : list_field(rec["bits"])) {
      if (b == "undocumented") r.flags |= bit_undocumented;
      else if (b == "no_producer_record") r.flags |= bit_no_producer_record;
      else if (b == "unsupported") r.unsupported = true;
      else if (b == "no_driver_argument") r.no_driver_argument = true;
      else if (b == "reject_driver") r.reject_driver = true;
      else if (b == "reject_negative") r.reject_negative = true;
      else if (b == "empty_arg") r.empty_argument_allowed = true;
      else if (b == "unsigned") r.unsigned_integer = true;
      else if (b == "wide") r.wide_integer = true;
      else if (b == "to_lower") r.to_lower = true;
      else if (b == "byte_size") r.byte_size = true;
      else if (b == "separate_alias") r.separate_alias = true;
      else if (b == "negative_alias") r.negative_alias = true;
      else if (b == "extra1" || b == "extra2" || b == "extra3") r.separate_extra = b[5] - '0';
      else fault(r.line, "%s: unknown bit %s", r.text.c_str(), b.c_str());
    }
    r.alias = rec["alias"];
    r.alias_argument = rec["alias_arg"];
    r.negative_alias_argument = rec["negative_alias_arg"];
    r.negation = rec["negation"];
    r.variable = rec["variable"];
    r.kind = rec["kind"];
    r.enum_field = rec["enum"];
    r.range = rec["range"];
    r.warning = null_or(rec["warning"]);
    r.missing = null_or(rec["missing_argument"]);
    r.help = null_or(rec["help"]);
    r.source = rec["source"];
    if (r.source != "given" && r.source != "derived" && r.source != "reconstructed")
      fault(r.line, "%s: source must be given, derived or reconstructed", r.text.c_str());
    if (!parse_number(rec["value"], &r.value))
      fault(r.line, "%s: bad value", r.text.c_str());
    rows.push_back(r);
  }
}

// ------------------------------------------------------------ the checks

// Rows must be listed in strictly ascending byte order of their texts:
// the order is the table's, and lookups depend on it.
void check_order_and_index() {
  for (size_t i = 0; i < rows.size(); i++) {
    if (i) {
      int c = strcmp(rows[i - 1].text.c_str(), rows[i].text.c_str());
      if (c == 0)
        fault(rows[i].line, "option %s defined twice (also line %d)", rows[i].text.c_str(),
              rows[i - 1].line);
      else if (c > 0)
        fault(rows[i].line, "option %s is out of byte order (after %s)", rows[i].text.c_str(),
              rows[i - 1].text.c_str());
    }
    row_by_text[rows[i].text] = (int)i;
  }
  if (rows.size() >= 0xFFFF - 8)
    fault(0, "too many rows for 16-bit row numbers");
}

// The nearest earlier row that is a prefix of the text and takes a joined
// argument: the chain that a lookup walks back along.
void compute_prefix_rows() {
  for (size_t i = 0; i < rows.size(); i++) {
    for (size_t k = i; k-- > 0;) {
      const string &p = rows[k].text;
      if (joined(rows[k]) && rows[i].text.compare(0, p.size(), p) == 0) {
        rows[i].prefix_row = (int)k;
        break;
      }
    }
  }
}

int special_count, special_unknown, special_ignore, special_removed;

void check_aliases() {
  for (row &r : rows) {
    if (r.alias == "-") {
      if (r.alias_argument != "-" || r.negative_alias_argument != "-")
        fault(r.line, "%s: alias arguments without an alias", r.text.c_str());
      continue;
    }
    if (r.alias == "ignore" || r.alias == "removed") {
      r.alias_row = r.alias == "ignore" ? special_ignore : special_removed;
      if (r.alias_argument != "-" || r.negative_alias_argument != "-")
        fault(r.line, "%s: dropped options carry no alias arguments", r.text.c_str());
      continue;
    }
    auto it = row_by_text.find(r.alias);
    if (it == row_by_text.end()) {
      fault(r.line, "%s: alias target %s is no option", r.text.c_str(), r.alias.c_str());
      continue;
    }
    r.alias_row = it->second;
  }
  for (row &r : rows) {
    if (r.alias_row < 0 || r.alias_row >= (int)rows.size())
      continue;
    const row &t = rows[r.alias_row];
    const char *n = r.text.c_str();
    if (t.alias != "-")
      fault(r.line, "%s: alias of %s, which is itself an alias", n, t.text.c_str());
    if (r.variable != "-")
      fault(r.line, "%s: an alias stores through its target and has no variable", n);
    bool negatable = family_letter(r.text) && !r.reject_negative;
    if (r.alias_argument != "-") {
      if (takes_argument(r))
        fault(r.line, "%s: an alias with an argument of its own takes none", n);
      if (!takes_argument(t))
        fault(r.line, "%s: target %s takes no argument", n, t.text.c_str());
    } else if (r.negative_alias_argument != "-") {
      fault(r.line, "%s: a negative alias argument needs a positive one", n);
    } else if (takes_argument(r) && !takes_argument(t)) {
      fault(r.line, "%s: passes an argument to %s, which takes none", n, t.text.c_str());
    } else if (!takes_argument(r) && takes_argument(t) && !t.empty_argument_allowed) {
      fault(r.line, "%s: target %s needs an argument that the alias cannot supply", n,
            t.text.c_str());
    }
    if (negatable && r.negative_alias_argument == "-" && r.alias_argument != "-")
      fault(r.line, "%s: negative form has no argument for %s", n, t.text.c_str());
    if (negatable && r.negative_alias_argument == "-" && t.reject_negative &&
        !r.negative_alias)
      fault(r.line, "%s: negative form reaches %s, which has no negative form", n,
            t.text.c_str());
    if (r.separate_alias && !separate(r))
      fault(r.line, "%s: separate_alias without a separate argument", n);
  }
}

void check_negations() {
  for (size_t i = 0; i < rows.size(); i++) {
    row &r = rows[i];
    if (r.negation == "self") {
      if (r.reject_negative)
        fault(r.line, "%s: negatable and reject_negative", r.text.c_str());
      r.negation_index = (int)i;
    } else if (r.negation == "-") {
      r.negation_index = -1;
    } else {
      auto it = row_by_text.find(r.negation);
      if (it == row_by_text.end()) {
        fault(r.line, "%s: negated by unknown option %s", r.text.c_str(), r.negation.c_str());
        continue;
      }
      if (it->second == (int)i)
        fault(r.line, "%s: write \"self\" for a self-negation", r.text.c_str());
      r.negation_index = it->second;
    }
    // The family rule: -W, -f, -g and -m rows without reject_negative
    // have their "no-" form unless they belong to an explicit cycle.
    if (family_letter(r.text) && !r.reject_negative && r.negation == "-")
      fault(r.line, "%s: negatable row without a negation link", r.text.c_str());
    if (family_letter(r.text) && r.reject_negative && r.negation == "self")
      fault(r.line, "%s: a row without \"no-\" form cannot negate itself", r.text.c_str());
    if (!family_letter(r.text) && r.negation == "self")
      fault(r.line, "%s: only -W, -f, -g and -m rows have a \"no-\" form", r.text.c_str());
  }
  // Every link must lead into a cycle within the table's size.
  for (size_t i = 0; i < rows.size(); i++) {
    if (rows[i].negation_index < 0 || rows[i].negation_index == (int)i)
      continue;
    int at = (int)i;
    std::set<int> seen;
    while (at >= 0 && !seen.count(at)) {
      seen.insert(at);
      at = rows[at].negation_index;
    }
    if (at < 0)
      fault(rows[i].line, "%s: negation chain ends without closing", rows[i].text.c_str());
    else if (rows[at].negation_index == at)
      fault(rows[i].line, "%s: negation chain ends in a self-negating row",
            rows[i].text.c_str());
  }
}

void check_variables_and_kinds() {
  for (row &r : rows) {
    const char *n = r.text.c_str();
    if (r.variable == "-") {
      if (r.kind != "-")
        fault(r.line, "%s: a kind without a variable", n);
      r.kind_number = 0;
    } else {
      auto it = variable_by_name.find(r.variable);
      if (it == variable_by_name.end()) {
        fault(r.line, "%s: unknown variable %s", n, r.variable.c_str());
        continue;
      }
      r.variable_index = it->second;
      variable &v = variables[it->second];
      v.used = true;
      int k = -1;
      for (int i = 0; i < 8; i++)
        if (r.kind == kind_names[i])
          k = i;
      if (k < 0) {
        fault(r.line, "%s: unknown kind %s", n, r.kind.c_str());
        continue;
      }
      r.kind_number = k;
      const string &t = v.type;
      bool ok = true;
      switch (k) {
      case 0: case 1: case 2: case 3:
        ok = t == "int" || t == "wide";
        if (k == 0 && r.wide_integer && t != "wide")
          fault(r.line, "%s: a wide integer needs a wide variable", n);
        if (k == 0 && !r.wide_integer && t == "wide")
          fault(r.line, "%s: a wide variable needs the wide bit", n);
        break;
      case 4: ok = t == "wide" || t == "int"; break;
      case 5: ok = t == "string"; break;
      case 6: ok = t == "enum"; break;
      case 7: ok = t == "deferred"; break;
      }
      if (!ok)
        fault(r.line, "%s: kind %s cannot use variable %s of type %s", n, r.kind.c_str(),
              r.variable.c_str(), t.c_str());
      // The wide bit tells the readers the field's width.
      if (k >= 1 && k <= 4 && (t == "wide") != r.wide_integer)
        fault(r.line, "%s: the wide bit must match the width of %s", n, r.variable.c_str());
      if ((k == 5 || k == 6 || k == 7 || r.unsigned_integer || r.wide_integer) &&
          !takes_argument(r))
        fault(r.line, "%s: kind %s needs an argument", n, r.kind.c_str());
      if (k == 4 && !r.byte_size)
        fault(r.line, "%s: a size variable takes a byte-size argument", n);
    }
    if (r.byte_size && r.kind != "size")
      fault(r.line, "%s: byte-size arguments are stored with kind size", n);
    if ((r.unsigned_integer || r.wide_integer || r.byte_size) && !takes_argument(r))
      fault(r.line, "%s: integer bits on an option without argument", n);
    if (r.enum_field != "-") {
      long long e;
      if (!parse_number(r.enum_field, &e) || e < 0 || e >= (long long)enums.size())
        fault(r.line, "%s: no enumeration %s", n, r.enum_field.c_str());
      else
        r.enum_index = (int)e;
      if (r.kind != "enum")
        fault(r.line, "%s: an enumeration index needs kind enum", n);
    } else if (r.kind == "enum") {
      fault(r.line, "%s: kind enum without enumeration", n);
    }
    if (r.kind == "enum" && r.value == 0 && family_letter(r.text) && !r.reject_negative)
      fault(r.line, "%s: a plain enumeration has no negative form", n);
    if (r.kind == "enum" && (r.value < 0 || r.value > 2))
      fault(r.line, "%s: an enumeration value is 0, 1 or 2", n);
    if (r.kind == "enum" && r.enum_index >= 0) {
      for (const enum_value &v : enums[r.enum_index].values) {
        if (r.value == 0 && v.set)
          fault(r.line, "%s: plain enumeration %d has set numbers", n, r.enum_index);
        if (r.value == 1 && !v.set)
          fault(r.line, "%s: enumeration %d needs set numbers", n, r.enum_index);
        if (r.value == 2 && v.set)
          fault(r.line, "%s: set-of-bits enumeration %d has set numbers", n, r.enum_index);
      }
    }
    if (r.range != "-") {
      size_t dots = r.range.find("..");
      long long lo, hi;
      if (dots == string::npos || !parse_number(r.range.substr(0, dots), &lo) ||
          !parse_number(r.range.substr(dots + 2), &hi) || lo > hi || lo != (int)lo ||
          hi != (int)hi || hi == -1)
        fault(r.line, "%s: bad range %s", n, r.range.c_str());
      else {
        r.lowest = (int)lo;
        r.highest = (int)hi;
      }
      if (!r.unsigned_integer && !r.wide_integer)
        fault(r.line, "%s: a range needs an integer argument", n);
      if (r.kind == "size")
        fault(r.line, "%s: size arguments are unbounded", n);
    }
    if (r.to_lower && !takes_argument(r))
      fault(r.line, "%s: to_lower without argument", n);
    if (r.empty_argument_allowed && !joined(r))
      fault(r.line, "%s: an empty argument needs a joined one", n);
    if (r.no_driver_argument && !separate(r))
      fault(r.line, "%s: no_driver_argument without a separate argument", n);
    if (r.separate_extra && !separate(r))
      fault(r.line, "%s: extra separate arguments without a separate one", n);
    if (r.unsupported && (r.flags & 0xFFFFFFu & ~(bit_joined | bit_separate)))
      fault(r.line, "%s: a disabled row belongs to no class or language", n);
    if (!r.warning.empty() && r.warning.find("%<") == string::npos &&
        r.warning.find("%qs") == string::npos)
      fault(r.line, "%s: warning message without the option's name", n);
    if (!r.missing.empty() && r.missing.find("%qs") == string::npos)
      fault(r.line, "%s: missing-argument message needs one %%qs", n);
  }
  // Options naming the same variable must agree on how it is stored.
  std::map<int, const row *> first_user;
  for (const row &r : rows) {
    if (r.variable_index < 0)
      continue;
    auto it = first_user.find(r.variable_index);
    if (it == first_user.end()) {
      first_user[r.variable_index] = &r;
      continue;
    }
    const row &o = *it->second;
    bool integer_like = r.kind_number <= 4 && o.kind_number <= 4;
    if (!integer_like && r.kind_number != o.kind_number)
      fault(r.line, "%s: shares %s with %s under another kind", r.text.c_str(),
            r.variable.c_str(), o.text.c_str());
    if (r.kind_number == 6 && o.kind_number == 6 && r.enum_index != o.enum_index)
      fault(r.line, "%s: shares %s with %s under another enumeration", r.text.c_str(),
            r.variable.c_str(), o.text.c_str());
  }
  for (const enumeration &e : enums)
    for (const string &u : e.users) {
      auto it = row_by_text.find(u);
      if (it == row_by_text.end())
        fault(e.line, "enumeration %d: used by unknown option %s", e.index, u.c_str());
      else if (rows[it->second].enum_index != e.index)
        fault(e.line, "enumeration %d: %s does not use it", e.index, u.c_str());
    }
}

// Whether a switch name that the built-in specs test can come from the
// command line, decoded as the driver does: a row itself, a joined row
// with its argument, a negative form, or (starred) a prefix of some row.
bool switch_name_known(const string &atom) {
  bool starred = !atom.empty() && atom.back() == '*';
  string word = "-" + (starred ? atom.substr(0, atom.size() - 1) : atom);
  auto known = [&](const string &w) {
    for (const row &r : rows) {
      if (starred && r.text.compare(0, w.size(), w) == 0)
        return true;
      if (r.text == w)
        return true;
      if (joined(r) && w.compare(0, r.text.size(), r.text) == 0)
        return true;
    }
    return false;
  };
  if (known(word))
    return true;
  char f = family_letter(word);
  if (f && word.compare(2, 3, "no-") == 0) {
    string positive = string("-") + f + word.substr(5);
    auto it = row_by_text.find(positive);
    if (it != row_by_text.end())
      return !rows[it->second].reject_negative;
  }
  return false;
}

void check_spec_names() {
  for (const record &r : sections["spec-names"])
    if (!switch_name_known(r["name"]))
      fault(r.line, "switch %s tested by the built-in specs is no option", r["name"].c_str());
}

// ------------------------------------------------------------ implied options

string code_name(const string &text);

struct implied_entry {
  int line;
  string language;  // a name of %languages, or "common"
  int trigger, implied;
  string rule;
  int rule_value;
};
vector<implied_entry> implied_entries;

void load_implied() {
  for (const record &r : sections["implied"]) {
    implied_entry e;
    e.line = r.line;
    e.language = r["language"];
    if (e.language != "common" &&
        std::find(languages.begin(), languages.end(), e.language) == languages.end())
      fault(r.line, "unknown language %s", e.language.c_str());
    auto t = row_by_text.find(r["trigger"]);
    auto i = row_by_text.find(r["implied"]);
    if (t == row_by_text.end() || i == row_by_text.end()) {
      fault(r.line, "implied option %s of %s: no such option", r["implied"].c_str(),
            r["trigger"].c_str());
      continue;
    }
    e.trigger = t->second;
    e.implied = i->second;
    const row &target = rows[e.implied];
    if (target.alias != "-" || target.variable_index < 0)
      fault(r.line, "implied option %s must be a plain option with a variable",
            target.text.c_str());
    string rule = r["value"];
    e.rule_value = 0;
    size_t eq = rule.find('=');
    e.rule = rule.substr(0, eq);
    if (eq != string::npos) {
      long long v;
      if (!parse_number(rule.substr(eq + 1), &v))
        fault(r.line, "bad value rule %s", rule.c_str());
      e.rule_value = (int)v;
    }
    if (e.rule != "-" && e.rule != "when_on" && e.rule != "level_at_least" &&
        e.rule != "unused_and_extra")
      fault(r.line, "unknown value rule %s", rule.c_str());
    implied_entries.push_back(e);
  }
}

string handler_suffix(const string &language) {
  string out;
  for (char ch : language) {
    if (ch == '+') out += 'x';
    else if (isalnum((unsigned char)ch)) out += (char)tolower((unsigned char)ch);
  }
  return out;
}

string implied_source() {
  std::ostringstream o;
  vector<string> handlers = languages;
  handlers.push_back("common");
  auto field = [](const char *who, const string &text) {
    auto it = row_by_text.find(text);
    if (it == row_by_text.end() || rows[it->second].variable_index < 0) {
      fault(0, "%s needs the option %s with a variable", who, text.c_str());
      return string("0");
    }
    return "state->" + variables[rows[it->second].variable_index].name;
  };
  for (const string &language : handlers) {
    o << "\nbool implied_options_" << handler_suffix(language)
      << "(option_values *state, option_values *set_marks, size_t index, const char *argument,\n"
         "    int64_t value, unsigned language_mask, int kind, location_t location,\n"
         "    const option_handler_table *handlers, diagnostic_engine *engine) {\n"
         "  (void)state; (void)set_marks; (void)argument; (void)value; (void)language_mask;\n"
         "  (void)kind; (void)location; (void)handlers; (void)engine;\n"
         "  switch (index) {\n";
    int last_trigger = -1;
    for (const implied_entry &e : implied_entries) {
      if (e.language != language)
        continue;
      if (e.trigger != last_trigger) {
        if (last_trigger >= 0)
          o << "    break;\n";
        o << "  case " << code_name(rows[e.trigger].text) << ":\n";
        last_trigger = e.trigger;
      }
      string v = "value";
      if (e.rule == "when_on")
        v = "value ? " + std::to_string(e.rule_value) + " : 0";
      else if (e.rule == "level_at_least")
        v = "value >= " + std::to_string(e.rule_value);
      else if (e.rule == "unused_and_extra")
        v = "(" + field("unused_and_extra", "-Wunused") + " && " +
            field("unused_and_extra", "-Wextra") + ")";
      o << "    if (!option_set_explicitly(set_marks, " << code_name(rows[e.implied].text)
        << "))\n      dispatch_generated_option(state, set_marks, "
        << code_name(rows[e.implied].text) << ", nullptr, " << v
        << ", language_mask, kind, location, handlers, true, engine);\n";
    }
    if (last_trigger >= 0)
      o << "    break;\n";
    o << "  default:\n    break;\n  }\n  return true;\n}\n";
  }
  return o.str();
}

// ------------------------------------------------------------ counts

std::map<string, long long> count_table() {
  std::map<string, long long> c;
  c["rows"] = (long long)rows.size();
  c["languages"] = (long long)languages.size();
  c["enums"] = (long long)enums.size();
  for (const row &r : rows) {
    const string &t = r.text;
    string family;
    if (t.compare(0, 8, "--param=") == 0) family = "family_param";
    else if (t.compare(0, 2, "--") == 0) family = "family_long";
    else if (family_letter(t)) family = string("family_") + t[1];
    else if (t.compare(0, 2, "-O") == 0) family = "family_O";
    else family = "family_other";
    c[family]++;
    for (int i = 0; i < 6; i++)
      if (r.flags & (1u << (16 + i)))
        c[string("class_") + class_names[i]]++;
    if ((r.flags & bit_driver) && r.alias != "-")
      c["driver_aliases"]++;
    if (r.flags & bit_joined) c["flag_joined"]++;
    if (r.flags & bit_separate) c["flag_separate"]++;
    if (r.flags & bit_undocumented) c["flag_undocumented"]++;
    if (r.flags & bit_no_producer_record) c["flag_no_producer_record"]++;
    c["unsupported"] += r.unsupported;
    c["no_driver_argument"] += r.no_driver_argument;
    c["reject_driver"] += r.reject_driver;
    c["reject_negative"] += r.reject_negative;
    c["empty_argument_allowed"] += r.empty_argument_allowed;
    c["unsigned_integer"] += r.unsigned_integer;
    c["wide_integer"] += r.wide_integer;
    c["to_lower"] += r.to_lower;
    c["byte_size"] += r.byte_size;
    c["separate_argument_extra"] += r.separate_extra != 0;
    c["separate_alias"] += r.separate_alias;
    c["negative_alias"] += r.negative_alias;
    c["help_text_null"] += r.help.empty();
    c["missing_argument_message"] += !r.missing.empty();
    c["warning_message"] += !r.warning.empty();
    c["alias_argument"] += r.alias_argument != "-";
    c["aliases"] += r.alias != "-";
    c["special_ignore"] += r.alias == "ignore";
    c["special_removed"] += r.alias == "removed";
    c["prefix_row"] += r.prefix_row >= 0;
    c["negation_self"] += r.negation == "self";
    c["no_variable"] += r.variable == "-";
    c["range"] += r.range != "-";
    c["kind_deferred"] += r.kind == "deferred";
    for (size_t i = 0; i < languages.size(); i++)
      if (r.flags & (1u << i))
        c["lang_" + languages[i]]++;
  }
  long long nonzero = 0;
  for (const variable &v : variables)
    if (v.initial) nonzero += 1;
  c["initial_nonzero_words"] = nonzero;
  return c;
}

void check_counts() {
  std::map<string, long long> have = count_table();
  string differing;
  for (const record &r : sections["counts"]) {
    long long want;
    if (!parse_number(r["expected"], &want)) {
      fault(r.line, "bad expected count");
      continue;
    }
    long long got = have.count(r["name"]) ? have[r["name"]] : 0;
    if (got == want)
      continue;
    if (r["strictness"] == "strict") {
      fault(r.line, "count %s is %lld, expected %lld", r["name"].c_str(), got, want);
    } else {
      if (!differing.empty())
        differing += ", ";
      differing += r["name"] + " " + std::to_string(got) + "/" + std::to_string(want);
    }
  }
  // Loose counts describe definitions this file only reconstructs; they
  // are reported on request, so an ordinary build stays quiet.
  if (report_loose_counts && !differing.empty())
    warn("counts that differ from the full definitions (have/full): %s", differing.c_str());
}

// Telling facts of the driver's decoding that the tables must keep.
void check_telling_rows() {
  auto must = [&](const char *text) -> const row * {
    auto it = row_by_text.find(text);
    if (it == row_by_text.end()) {
      fault(0, "option %s is missing", text);
      return nullptr;
    }
    return &rows[it->second];
  };
  const row *gno = must("-gno-");
  if (gno && ((gno->flags & (bit_driver | bit_target | bit_common | 0x3FFFu)) ||
              !(gno->flags & bit_undocumented) || !joined(*gno)))
    fault(gno->line, "-gno- must be joined and undocumented with no class");
  for (const row &r : rows)
    if (&r != gno && joined(r) && (r.flags & bit_undocumented) &&
        !(r.flags & (bit_driver | bit_target | bit_common | 0x3FFFu)) && !r.unsupported)
      fault(r.line, "%s would end lookups like -gno-", r.text.c_str());
  if (!rows.empty() && rows.front().text != "-###")
    fault(0, "the first row must be -###");
}

// ------------------------------------------------------------ output

string c_string(const string &s) {
  string out = "\"";
  for (unsigned char ch : s) {
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += (char)ch;
    } else if (ch == '\n') {
      out += "\\n";
    } else if (ch < 32 || ch >= 127) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\%03o", ch);
      out += buf;
    } else {
      out += (char)ch;
    }
  }
  return out + "\"";
}

string c_string_or_null(const string &s, bool null) { return null ? "nullptr" : c_string(s); }

string code_name(const string &text) {
  // '=' inside a name becomes "__" and a trailing '-' becomes "_D", so
  // that -Wshadow=local, -Wshadow-local, -ftemplate-depth- and
  // -ftemplate-depth= get names of their own.
  string out = "OPT_";
  string body = text.substr(1);
  for (size_t i = 0; i < body.size(); i++) {
    char ch = body[i];
    bool last = i + 1 == body.size();
    if (isalnum((unsigned char)ch)) out += ch;
    else if (ch == '+') out += 'P';
    else if (ch == '#') out += 'H';
    else if (ch == '=' && !last) out += "__";
    else if (ch == '-' && last) out += "_D";
    else out += '_';
  }
  return out;
}

bool write_file(const string &path, const string &text) {
  FILE *f = fopen(path.c_str(), "w");
  if (!f || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f)) {
    fprintf(stderr, "%s: cannot write\n", path.c_str());
    return false;
  }
  return true;
}

string index_header() {
  std::ostringstream o;
  o << "// Generated from the option definitions; do not edit.\n"
       "#ifndef ZAV_OPTIONS_INDEX_H\n#define ZAV_OPTIONS_INDEX_H\n\n"
       "#include <cstddef>\n\n"
       "enum option_code : size_t {\n";
  std::set<string> names;
  for (size_t i = 0; i < rows.size(); i++) {
    string name = code_name(rows[i].text);
    if (!names.insert(name).second)
      fault(rows[i].line, "%s: code name %s is not unique", rows[i].text.c_str(), name.c_str());
    o << "  " << name << " = " << i << ",\n";
  }
  size_t n = rows.size();
  o << "  option_count = " << n << ",\n"
    << "  special_unknown = " << n + 1 << ",\n"
    << "  special_ignore = " << n + 2 << ",\n"
    << "  special_removed = " << n + 3 << ",\n"
    << "  special_program_name = " << n + 4 << ",\n"
    << "  special_input_file = " << n + 5 << "\n};\n\n"
    << "enum { option_language_count = " << languages.size() << " };\n"
    << "enum { option_enum_count = " << enums.size() << " };\n"
    << "enum { option_prefix_rewrite_count = " << sections["prefix-rewrites"].size() << " };\n"
    << "enum { help_class_count = " << sections["help-classes"].size() << " };\n"
    << "\n#endif\n";
  return o.str();
}

string values_header() {
  std::ostringstream o;
  o << "// Generated from the option definitions; do not edit.\n"
       "#ifndef ZAV_OPTIONS_VALUES_H\n#define ZAV_OPTIONS_VALUES_H\n\n"
       "#include <cstdint>\n\n"
       "struct deferred_option_list;\n\n"
       "// One field per option variable; options naming the same variable\n"
       "// share the field.\n"
       "struct option_values {\n";
  for (const variable &v : variables) {
    const char *type = v.type == "wide" ? "int64_t" : v.type == "string" ? "const char *"
                       : v.type == "deferred" ? "deferred_option_list *"
                       : v.type == "bytes" ? "unsigned char *" : "int";
    o << "  " << type << (type[strlen(type) - 1] == '*' ? "" : " ") << v.name << ";\n";
  }
  o << "};\n\n#endif\n";
  return o.str();
}

string tables_source() {
  std::ostringstream o;
  o << "// Generated from the option definitions; do not edit.\n"
       "#include \"options.h\"\n#include \"opts-common.h\"\n\n#include <cstddef>\n\n";
  // Enumeration accessors: one pair per enumeration, each storing and
  // loading the 32-bit int that every enumerated variable is.
  for (const enumeration &e : enums) {
    o << "static void store_enum_variable_" << e.index
      << "(void *variable, int value) { *(int *)variable = value; }\n"
      << "static int load_enum_variable_" << e.index
      << "(const void *variable) { return *(const int *)variable; }\n";
  }
  o << "\n";
  for (const enumeration &e : enums) {
    o << "static const option_enum_value enum_values_" << e.index << "[] = {\n";
    for (const enum_value &v : e.values)
      o << "  {" << c_string(v.name) << ", " << v.value << ", " << (unsigned)v.set * 4u
        << "u},\n";
    o << "  {nullptr, 0, 0u}\n};\n";
  }
  o << "\nconst option_enum_record option_enums[" << enums.size() << "] = {\n";
  for (const enumeration &e : enums)
    o << "  {" << c_string_or_null(e.heading, e.heading.empty()) << ", "
      << c_string_or_null(e.unknown, e.unknown.empty()) << ", enum_values_" << e.index
      << ", 4, store_enum_variable_" << e.index << ", load_enum_variable_" << e.index << "},\n";
  o << "};\n\n";

  o << "const option_record option_table[" << rows.size() << "] = {\n";
  size_t n = rows.size();
  for (size_t i = 0; i < n; i++) {
    const row &r = rows[i];
    int alias = r.alias_row < 0 ? (int)n : r.alias_row;
    int prefix = r.prefix_row < 0 ? (int)n : r.prefix_row;
    string offset = r.variable_index < 0
                        ? "0xFFFF"
                        : "offsetof(option_values, " + variables[r.variable_index].name + ")";
    o << "  /* " << i << " */ {" << c_string(r.text) << ", "
      << c_string_or_null(r.help, r.help.empty()) << ", "
      << c_string_or_null(r.missing, r.missing.empty()) << ", "
      << c_string_or_null(r.warning, r.warning.empty()) << ", "
      << c_string_or_null(r.alias_argument, r.alias_argument == "-") << ", "
      << c_string_or_null(r.negative_alias_argument, r.negative_alias_argument == "-") << ", "
      << alias << ", " << prefix << ", " << r.text.size() - 1 << ", " << r.negation_index
      << ", 0x" << std::hex << r.flags << std::dec << "u, " << r.unsupported << ", "
      << r.separate_extra << ", " << r.separate_alias << ", " << r.negative_alias << ", "
      << r.no_driver_argument << ", " << r.reject_driver << ", " << r.reject_negative << ", "
      << r.empty_argument_allowed << ", " << r.unsigned_integer << ", " << r.wide_integer
      << ", " << r.to_lower << ", " << r.byte_size << ", " << offset << ", "
      << (r.enum_index < 0 ? 0 : r.enum_index) << ", (option_variable_kind)" << r.kind_number
      << ", " << r.value << "LL, " << r.lowest << ", " << r.highest << "},\n";
  }
  o << "};\n\n";

  o << "const char *const language_name_table[" << languages.size() << "] = {\n";
  for (const string &l : languages)
    o << "  " << c_string(l) << ",\n";
  o << "};\n\n";

  o << "const option_prefix_rewrite option_prefix_rewrites[] = {\n";
  for (const record &r : sections["prefix-rewrites"]) {
    string second = r["second"];
    string second_code = second == "-" ? "nullptr" : second == "\"\"" ? "\"\"" : c_string(second);
    if (r["needs_more_text"] != "yes" && r["needs_more_text"] != "no")
      fault(r.line, "needs_more_text is yes or no");
    if (r["negates"] != "yes" && r["negates"] != "no")
      fault(r.line, "negates is yes or no");
    o << "  {" << c_string(r["from"]) << ", " << second_code << ", " << c_string(r["to"]) << ", "
      << (r["needs_more_text"] == "yes") << ", " << (r["negates"] == "yes") << "},\n";
  }
  o << "};\n\n";

  o << "const help_class_entry help_class_table[] = {\n";
  for (const record &r : sections["help-classes"]) {
    const string &c = r["class"];
    unsigned bit = 0;
    for (int i = 0; i < 6; i++)
      if (c == class_names[i])
        bit = 1u << (16 + i);
    if (c == "undocumented") bit = bit_undocumented;
    if (c == "joined") bit = bit_joined;
    if (c == "separate") bit = bit_separate;
    if (!bit)
      fault(r.line, "help class %s selects no flag", c.c_str());
    o << "  {" << c_string(r["word"]) << ", 0x" << std::hex << bit << std::dec << "u},\n";
  }
  o << "  {nullptr, 0u}\n};\n\n";

  o << implied_source() << "\n";
  o << "const option_values initial_option_values = {\n";
  for (const variable &v : variables) {
    if (v.type == "string" || v.type == "deferred" || v.type == "bytes")
      o << "  nullptr,\n";
    else
      o << "  " << v.initial << (v.type == "wide" ? "LL" : "") << ",\n";
  }
  o << "};\n";
  return o.str();
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 4 && strcmp(argv[3], "--report-loose-counts") == 0) {
    report_loose_counts = true;
    argc--;
  }
  if (argc != 3) {
    fprintf(stderr, "usage: optgen DEFINITIONS OUTDIR [--report-loose-counts]\n");
    return 2;
  }
  definitions_path = argv[1];
  if (!read_definitions(argv[1]))
    return 1;
  for (const char *s : {"rows", "enums", "variables", "languages", "help-classes",
                        "prefix-rewrites", "spec-names", "counts", "implied"})
    if (!sections.count(s))
      fault(0, "section %%%s is missing", s);
  load_languages();
  load_variables();
  load_enums();
  load_rows();
  check_order_and_index();
  special_count = (int)rows.size();
  special_unknown = special_count + 1;
  special_ignore = special_count + 2;
  special_removed = special_count + 3;
  compute_prefix_rows();
  check_aliases();
  check_negations();
  check_variables_and_kinds();
  load_implied();
  check_spec_names();
  check_telling_rows();
  check_counts();
  string dir = argv[2];
  string index = index_header(), values = values_header(), tables = tables_source();
  if (fault_count) {
    fprintf(stderr, "%s: %d error(s)\n", definitions_path.c_str(), fault_count);
    return 1;
  }
  if (!write_file(dir + "/options-index.h", index) ||
      !write_file(dir + "/options-values.h", values) ||
      !write_file(dir + "/options-tables.cc", tables))
    return 1;
  return 0;
}
