// The reader of a virtual machine's answers (QMP), on any bytes: it never crashes or nests
// deeper than it allows, a text it reads is a whole value, every string and member name it
// reads, written out again, reads back the same, and the drives read from an answer are the
// answer's own. The stream's messages are cut alike whatever pieces the bytes come in.

#include "machine/qemu.h"
#include "machine/qmp.h"
#include "support_fuzz.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using vm::qmp::Json;
namespace qmp = vm::qmp;

bool readsBack(const std::string &text)
{
    Json again;
    std::string why;
    return qmp::parse(Json(text).dump(), again, why) && qmp::text(again) == text;
}

void checkValue(const Json &v, int depth)
{
    fuzz::check(depth <= qmp::kMaxDepth, "a value nested deeper than the reader allows");
    if (v.is_string()) {
        fuzz::check(readsBack(qmp::text(v)), "a string, written out again, reads differently");
    } else if (v.is_object()) {
        for (const auto &[key, member] : v.items()) {
            fuzz::check(readsBack(key), "a member name, written out again, reads differently");
            fuzz::check(qmp::has(v, key) && &qmp::member(v, key) == &member,
                        "a member that cannot be found by its name");
            checkValue(member, depth + 1);
        }
    } else if (v.is_array()) {
        for (const Json &item : v)
            checkValue(item, depth + 1);
    }
}

// The messages of a stream, and what stops it (None at its end, or Bad), fed in pieces of
// `piece` bytes.
std::pair<std::vector<std::string>, qmp::Framer::Next> frames(const std::string &stream,
                                                              size_t piece)
{
    qmp::Framer framer;
    std::vector<std::string> messages;
    for (size_t at = 0; at < stream.size(); at += piece) {
        framer.feed(std::string_view(stream).substr(at, piece));
        std::string message;
        qmp::Framer::Next next;
        while ((next = framer.next(message)) == qmp::Framer::Next::Message) {
            fuzz::check(!message.empty() && message.front() == '{' && message.back() == '}',
                        "a message that is no object");
            messages.push_back(message);
        }
        if (next == qmp::Framer::Next::Bad)
            return {messages, next};
    }
    return {messages, qmp::Framer::Next::None};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const auto whole = frames(text, text.size() + 1);
    for (const size_t piece : {size_t(1), size_t(3), size_t(64)})
        fuzz::check(frames(text, piece) == whole, "the messages depend on how the bytes came");
    Json v;
    std::string why;
    if (!qmp::parse(text, v, why)) {
        fuzz::check(!why.empty(), "a refusal without a reason");
        fuzz::check(v.is_null(), "a refusal that leaves a value");
        return 0;
    }
    checkValue(v, 0);
    fuzz::check(qmp::carries(v), "a value read cannot be sent again");
    // A query-block answer: one drive for each entry of its list, its names taken from there.
    const std::vector<vm::qemu::Block> drives = vm::qemu::blocks(v);
    const Json &listed = qmp::member(v, "return");
    fuzz::check(drives.size() == (listed.is_array() ? listed.size() : 0),
                "the drives do not match the answer's list");
    for (size_t i = 0; i < drives.size(); ++i) {
        fuzz::check(drives[i].device == qmp::text(qmp::member(listed[i], "device")),
                    "a drive's name is not its entry's");
        fuzz::check(!drives[i].inserted || qmp::member(listed[i], "inserted").is_object(),
                    "a drive holds a diskette that its entry does not give");
    }
    return 0;
}
