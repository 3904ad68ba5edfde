// A JSON document model that can only be built and printed: the
// machine-readable report formats fill a tree while reports arrive and
// print it once at the end of the run.
#ifndef ZAV_JSON_H
#define ZAV_JSON_H

#include "hash-table.h"
#include "vec.h"

#include <cstdint>
#include <cstdio>

class text_printer;

enum json_kind {
  json_kind_object = 0,
  json_kind_array = 1,
  json_kind_integer = 2,
  json_kind_float = 3,
  json_kind_string = 4,
  json_kind_true = 5,
  json_kind_false = 6,
  json_kind_null = 7,
};

struct json_value {
public:
  virtual ~json_value() {}
  virtual int query_kind() const = 0;
  virtual void print(text_printer *printer) const = 0;
};

// A container owns what is put into it; keys print in insertion order.
class json_object : public json_value {
public:
  json_object() : members(13), keys(nullptr) {}
  ~json_object() override;
  int query_kind() const override { return json_kind_object; }
  void print(text_printer *printer) const override;

  void set(const char *key, json_value *value);
  json_value *get(const char *key) const;

private:
  mutable hash_map<owned_string_hash, json_value *> members;
  vec<char *> *keys;
};

class json_array : public json_value {
public:
  json_array() : elements(nullptr) {}
  ~json_array() override;
  int query_kind() const override { return json_kind_array; }
  void print(text_printer *printer) const override;

  void append(json_value *value);
  unsigned length() const { return vec_safe_length(elements); }
  json_value *at(unsigned i) const { return (*elements)[i]; }

private:
  vec<json_value *> *elements;
};

class json_integer : public json_value {
public:
  explicit json_integer(int64_t value) : value(value) {}
  int query_kind() const override { return json_kind_integer; }
  void print(text_printer *printer) const override;
  int64_t get() const { return value; }

private:
  int64_t value;
};

class json_float : public json_value {
public:
  explicit json_float(double value) : value(value) {}
  int query_kind() const override { return json_kind_float; }
  void print(text_printer *printer) const override;

private:
  double value;
};

class json_string : public json_value {
public:
  explicit json_string(const char *text);
  // Any bytes, NULs included; no terminating NUL is stored.
  json_string(const char *bytes, uint64_t length);
  ~json_string() override;
  int query_kind() const override { return json_kind_string; }
  void print(text_printer *printer) const override;
  const char *bytes() const { return data; }
  uint64_t size() const { return length; }

private:
  char *data;
  uint64_t length;
};

class json_literal : public json_value {
public:
  explicit json_literal(json_kind kind) : kind(kind) {}
  explicit json_literal(bool flag) : kind(json_kind_false - flag) {}
  int query_kind() const override { return kind; }
  void print(text_printer *printer) const override;

private:
  int kind;
};

// Prints VALUE on STREAM as one line, without a final newline.
void dump_json_value(const json_value *value, FILE *stream);

#endif
