// The reader of a virtual machine's answers (QMP), on any bytes: it never crashes or recurses
// without bound, a text it reads is a whole value, and every string it reads, quoted again,
// reads back as the same string.

#include "companions/json.h"
#include "support_fuzz.h"

#include <cstdint>
#include <string>

namespace {

void checkStrings(const json::Value &v, int depth)
{
    fuzz::check(depth < 100, "a value nested deeper than the reader allows");
    json::Value again;
    std::string why;
    switch (v.type) {
    case json::Value::Type::String:
        fuzz::check(json::parse(json::quote(v.text), again, why) && again.text == v.text,
                    "a string, quoted again, reads differently");
        break;
    case json::Value::Type::Object:
        fuzz::check(v.keys.size() == v.items.size(),
                    "an object's names and values differ in count");
        for (const std::string &key : v.keys)
            fuzz::check(json::parse(json::quote(key), again, why) && again.text == key,
                        "a member name, quoted again, reads differently");
        [[fallthrough]];
    case json::Value::Type::Array:
        for (const json::Value &item : v.items)
            checkStrings(item, depth + 1);
        break;
    default:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    json::Value v;
    std::string why;
    if (json::parse(text, v, why))
        checkStrings(v, 0);
    else
        fuzz::check(!why.empty(), "a refusal without a reason");
    return 0;
}
