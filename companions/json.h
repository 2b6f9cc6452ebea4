// The JSON that a virtual machine's control socket speaks (QMP): a reader for its answers and
// the quoting of strings for its commands. Nothing read is trusted: any fault is an error, and
// nesting is limited, so no answer can exhaust the stack.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace json {

struct Value
{
    enum class Type { Null, Bool, Number, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    double number = 0;
    std::string text; // String: UTF-8
    std::vector<Value> items; // Array; Object: the members' values
    std::vector<std::string> keys; // Object: the members' names, in the order read

    bool is(Type t) const { return type == t; }
    // The member of that name; a null value when there is none or this is no object.
    const Value &operator[](std::string_view key) const;
    bool has(std::string_view key) const;
    // The text of a string, empty for anything else.
    const std::string &string() const;
    bool isTrue() const { return type == Type::Bool && boolean; }
};

// Reads one JSON value that fills `text` (blanks around it allowed). False, with why set, for
// anything that is not exactly that.
bool parse(std::string_view text, Value &out, std::string &why);

// The text as a JSON string, quotes included.
std::string quote(std::string_view text);

} // namespace json
